// The compositor agent's model: what arrives from the bus is checked before anything changes, a
// message with one fault changes nothing, and tracks show what the program's animations show.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <limits>

#include "../../agents/kwin/AgentModel.h"

namespace {

using spotlumen::agent::Model;

// A valid sprite for the tests to alter. The image holds 4 bytes for each of its 2 by 3 pixels, 24
// in all, so image, w and h have to change together to stay valid.
QVariantMap sprite(uint id) {
    return {{"id", id},   {"x", 10.0},  {"y", 20.0}, {"image", QByteArray(4 * 2 * 3, '\x7f')}, {"w", 2}, {"h", 3},
            {"ox", -1.0}, {"oy", -1.5}, {"ppl", 1.0}};
}

// Works on a copy and replaces an entry already there. A null QVariant leaves the key in the map
// with an invalid value; it does not remove the key.
QVariantMap with(QVariantMap map, const QString& key, const QVariant& value) {
    map.insert(key, value);
    return map;
}

// A valid one-second opacity fade from 1 to 0, without times. The given fields replace these
// defaults or join them, so a test names only what differs.
QVariantMap track(QVariantMap fields) {
    QVariantMap t{{"key", QStringLiteral("opacity")},
                  {"values", QVariantList{1.0, 0.0}},
                  {"dur", 1.0},
                  {"elapsed", 0.0},
                  {"timing", 0u}};
    for (auto it = fields.begin(); it != fields.end(); ++it) t.insert(it.key(), it.value());
    return t;
}

// One loop runs all the cases, so what is printed on failure to tell which one it was.
struct BadSprite {
    const char* what;
    QVariantMap sprite;
};

TEST(AgentModel, RefusesEveryMalformedSpriteAndKeepsWhatItHad) {
    // The cases start from valid sprites and tracks, so that the named fault is what gets refused:
    // nine valid tracks fail by their number alone, and times 0.5, 0.2 match the two values in
    // count but not in order.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const BadSprite cases[] = {
        {"no id", with(sprite(1), "id", QVariant())},
        {"id 0", with(sprite(1), "id", 0u)},
        {"id of another type", with(sprite(1), "id", QStringLiteral("1"))},
        {"x not a number", with(sprite(1), "x", QStringLiteral("ten"))},
        {"x not finite", with(sprite(1), "x", nan)},
        {"x far outside any screen", with(sprite(1), "x", 1e12)},
        {"opacity above 1", with(sprite(1), "opacity", 1.5)},
        {"z not whole", with(sprite(1), "z", 1.5)},
        {"hidden not a boolean", with(sprite(1), "hidden", 1)},
        {"bytes short of the size", with(sprite(1), "image", QByteArray(5, 'x'))},
        {"image wider than any texture", with(with(sprite(1), "w", 100000), "image", QByteArray())},
        {"negative size", with(sprite(1), "w", -2)},
        {"density 0", with(sprite(1), "ppl", 0.0)},
        {"clip of three numbers", with(sprite(1), "clip", QVariantList{0.0, 0.0, 1.0})},
        {"clip of negative width", with(sprite(1), "clip", QVariantList{0.0, 0.0, -1.0, 1.0})},
        {"anims not a list", with(sprite(1), "anims", 3)},
        {"too many anims", with(sprite(1), "anims", QVariantList(9, track({})))},
        {"anim of an unknown key",
         with(sprite(1), "anims", QVariantList{track({{"key", QStringLiteral("position")}})})},
        {"anim without values", with(sprite(1), "anims", QVariantList{track({{"values", QVariantList{}}})})},
        {"anim of no duration", with(sprite(1), "anims", QVariantList{track({{"dur", 0.0}})})},
        {"times that fall", with(sprite(1), "anims", QVariantList{track({{"times", QVariantList{0.5, 0.2}}})})},
        {"times not one a value",
         with(sprite(1), "anims", QVariantList{track({{"times", QVariantList{0.0, 0.5, 1.0}}})})},
        {"unknown timing", with(sprite(1), "anims", QVariantList{track({{"timing", 7u}})})},
        {"value out of range", with(sprite(1), "anims", QVariantList{track({{"values", QVariantList{1e9, 0.0}}})})},
    };
    for (const BadSprite& c : cases) {
        Model m;
        // update returns something that tests true on a fault, so ASSERT_FALSE means the message
        // was taken.
        ASSERT_FALSE(m.update({sprite(7)}, {}, 0)) << "the good sprite";
        // The bad one comes after a good change in the same message: neither is kept.
        const auto fault = m.update({with(sprite(7), "x", 99.0), c.sprite}, {7}, 0);
        EXPECT_TRUE(fault) << c.what;
        // The message also asks to remove 7, which must not happen either. The count alone cannot
        // show that: with everything applied, the bad sprite would stand in place of 7 and the
        // size would still be 1. Hence the lookup of 7 itself below.
        ASSERT_EQ(m.sprites().size(), 1) << c.what;
        EXPECT_EQ(m.sprites().value(7).anchor, QPointF(10, 20)) << c.what;
    }
}

TEST(AgentModel, AnUpdateChangesOnlyTheFieldsItCarriesAndRemovesAfterChanging) {
    Model m;
    ASSERT_FALSE(m.update({sprite(1), sprite(2)}, {}, 0));
    ASSERT_FALSE(m.update({QVariantMap{{"id", 1u}, {"opacity", 0.5}}}, {2}, 0));
    ASSERT_EQ(m.sprites().size(), 1);
    const auto& s = m.sprites().value(1);
    EXPECT_EQ(s.opacity, 0.5);
    EXPECT_EQ(s.anchor, QPointF(10, 20));
    EXPECT_EQ(s.imageSize, QSize(2, 3));
    // The anchor (10, 20) plus the offset (-1, -1.5) gives the corner (9, 18.5); at ppl 1 the 2 by
    // 3 pixels keep their size.
    EXPECT_EQ(s.extent(s.anchor, 1), QRectF(9, 18.5, 2, 3));
    // An empty image draws nothing from then on.
    ASSERT_FALSE(m.update({QVariantMap{{"id", 1u}, {"image", QByteArray()}}}, {}, 0));
    // The message carried no w or h: an empty image is accepted without them and overrides the
    // earlier 2 by 3.
    EXPECT_TRUE(m.sprites().value(1).extent(QPointF(), 1).isEmpty());
}

TEST(AgentModel, TracksHoldFadeAndEaseAsTheProgramsAnimationsDo) {
    Model m;
    // Sent 0.2 s into a marker's life of 1.1 s: full for 0.7 s, then a linear fade.
    const QVariantMap life = track({{"values", QVariantList{1.0, 1.0, 0.0}},
                                    {"times", QVariantList{0.0, 0.7 / 1.1, 1.0}},
                                    {"dur", 1.1},
                                    {"elapsed", 0.2}});
    // No times are given, so the two values span the whole 0.8 s. Timing 1 is the ease-out checked
    // below; life keeps timing 0, the linear one.
    const QVariantMap grow =
        track({{"key", QStringLiteral("scale")}, {"values", QVariantList{0.15, 1.0}}, {"dur", 0.8}, {"timing", 1u}});
    // The last argument is the time of arrival. With 0.2 s elapsed at 10, life began at 9.8 and
    // ends at 10.9; grow begins at 10 and ends at 10.8.
    ASSERT_FALSE(m.update({with(with(sprite(1), "opacity", 0.0), "anims", QVariantList{life, grow})}, {}, 10));
    const auto& s = m.sprites().value(1);
    EXPECT_DOUBLE_EQ(s.opacityAt(10), 1);
    EXPECT_DOUBLE_EQ(s.opacityAt(10.4), 1);
    // 0.9 s into the track, 0.2 s of the 0.4 s fade has passed, which is half.
    EXPECT_NEAR(s.opacityAt(10.7), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(s.opacityAt(10.95), 0) << "the model value once the track has ended";
    EXPECT_DOUBLE_EQ(s.scaleAt(10), 0.15);
    // A quarter of the 0.8 s has passed, where linear growth would stand at 0.3625.
    EXPECT_GT(s.scaleAt(10.2), 0.15 + 0.85 * 0.25) << "ease-out runs ahead of linear";
    EXPECT_DOUBLE_EQ(s.scaleAt(11), 1);
    EXPECT_TRUE(s.animatingAt(10.5));
    // Both tracks have ended by now, the later one at 10.9.
    EXPECT_FALSE(s.animatingAt(10.95));
    EXPECT_DOUBLE_EQ(s.maxScale(), 1);
}

TEST(AgentModel, TakenRectanglesAndTheLensAreCheckedToo) {
    Model m;
    // Rectangles come as one flat list, four numbers each: x, y, width, height. Three numbers, a
    // width of 0 and an infinite width are refused.
    EXPECT_TRUE(m.setTaking({0, 0, 10}));
    EXPECT_TRUE(m.setTaking({0, 0, 0, 10}));
    EXPECT_TRUE(m.setTaking({0, 0, std::numeric_limits<double>::infinity(), 10}));
    ASSERT_FALSE(m.setTaking({0, 0, 100, 50, 100, 0, 100, 50}));
    // The second rectangle covers x from 100 to 200, so 150 falls inside it and 250 beyond both.
    EXPECT_TRUE(m.takes(QPointF(150, 20)));
    EXPECT_FALSE(m.takes(QPointF(250, 20)));
    m.release();
    EXPECT_FALSE(m.takes(QPointF(150, 20)));

    EXPECT_TRUE(m.setLens({{"visible", true}})) << "a visible lens needs a target and a source";
    // Target and source are now valid, but seven bytes of mask cannot cover 480 by 270, or 129600,
    // pixels.
    EXPECT_TRUE(m.setLens({{"visible", true},
                           {"target", QVariantList{0.0, 0.0, 480.0, 270.0}},
                           {"source", QVariantList{0.0, 0.0, 240.0, 135.0}},
                           {"mask", QByteArray(7, 'x')},
                           {"w", 480},
                           {"h", 270}}));
    // Both refused messages asked for a visible lens, and neither may have switched it on.
    EXPECT_FALSE(m.lens().visible);
    // The same lens without mask, w and h is accepted, so the mask is optional.
    ASSERT_FALSE(m.setLens({{"visible", true},
                            {"target", QVariantList{0.0, 0.0, 480.0, 270.0}},
                            {"source", QVariantList{0.0, 0.0, 240.0, 135.0}}}));
    EXPECT_TRUE(m.lens().visible);
}

}  // namespace

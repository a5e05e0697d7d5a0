// The layer tree: tree operations, transactions, implicit and explicit animations read from a
// stepped clock, and the damage a window's renderer collects from the tree's changes.
#include <gtest/gtest.h>

#include <QRegion>
#include <functional>

#include "platform/Animation.h"
#include "platform/Clock.h"
#include "platform/Layer.h"
#include "platform/qt/LayerRenderer.h"

using namespace platform;

namespace {

// Time stands still until a test assigns `t`, so animation values can be compared with exact
// fractions of a duration instead of depending on how fast the test runs.
class SteppedClock : public Clock {
public:
    double t = 100;
    double now() const override { return t; }
};

class LayersTest : public testing::Test {
protected:
    // The clock goes in before any layer is changed, since animations take their begin time from
    // it.
    void SetUp() override {
        setMediaClock(&clock);
        root->setFrame({0, 0, 800, 600});
    }
    // The clock is a member of the fixture, so the global pointer must be cleared before the
    // fixture is destroyed.
    void TearDown() override { setMediaClock(nullptr); }

    // A layer already in the tree, set up without animating.
    std::shared_ptr<ShapeLayer> attachedShape() {
        auto l = ShapeLayer::create();
        root->addSublayer(l);
        return l;
    }

    SteppedClock clock;
    LayerRef root = Layer::create();
};

// Samples the shown value at a given time without moving the clock, so one test can look at
// several moments of the same animation.
double opacityAt(const Layer& l, double t) { return l.presentation(t).opacity; }

}  // namespace

// ---- Tree --------------------------------------------------------------------------------

TEST_F(LayersTest, InsertBelowAndMovingALayerThatHasASuperlayer) {
    auto a = Layer::create(), b = Layer::create(), c = Layer::create();
    root->addSublayer(a);
    root->addSublayer(b);
    // The second argument is the sibling to go below: c lands directly before b in the list, and
    // later entries lie above earlier ones.
    root->insertSublayer(c, b.get());
    EXPECT_EQ(root->sublayers(), (std::vector<LayerRef>{a, c, b}));

    // Re-inserting a sublayer moves it rather than duplicating it, also when the caller hands
    // over the very element of the list.
    root->insertSublayer(b, a.get());
    EXPECT_EQ(root->sublayers(), (std::vector<LayerRef>{b, a, c}));
    root->addSublayer(root->sublayers().front());
    EXPECT_EQ(root->sublayers(), (std::vector<LayerRef>{a, c, b}));

    // Adding to another layer takes it out of its old superlayer.
    a->addSublayer(c);
    EXPECT_EQ(root->sublayers(), (std::vector<LayerRef>{a, b}));
    EXPECT_EQ(c->superlayer(), a.get());
    EXPECT_EQ(c->root(), root.get());

    // A layer cannot become its own descendant.
    c->addSublayer(root);
    EXPECT_EQ(root->superlayer(), nullptr);

    c->removeFromSuperlayer();
    EXPECT_TRUE(a->sublayers().empty());
    EXPECT_FALSE(c->isInTree());
}

TEST_F(LayersTest, FrameSetsCentredPositionAndZeroOriginBounds) {
    auto l = Layer::create();
    l->setFrame({10, 20, 100, 50});
    // The position is the centre of the frame: 10 + 100/2 = 60 and 20 + 50/2 = 45.
    EXPECT_EQ(l->position(), (Point{60, 45}));
    EXPECT_EQ(l->bounds(), (Rect{0, 0, 100, 50}));
    l->setScale(2);
    // Scaling keeps the centre at (60, 45) and doubles the size to 200 by 100, so the origin
    // becomes 60 - 100 = -40 and 45 - 50 = -5. Bounds and position stay as they were.
    EXPECT_EQ(l->frame(), (Rect{-40, -5, 200, 100}));
    // A point of the layer maps through its anchor, the centre of its bounds.
    EXPECT_EQ(l->presentation().toSuperlayer().apply(Point{50, 25}), (Point{60, 45}));
}

// ---- Implicit animations -----------------------------------------------------------------

TEST_F(LayersTest, ImplicitFadeIsHalfWayAtHalfItsDurationAndEndsOnTheModelValue) {
    auto l = attachedShape();
    const double t0 = clock.t;
    l->setOpacity(0);  // no transaction open: the default duration
    EXPECT_EQ(l->opacity(), 0);
    EXPECT_DOUBLE_EQ(opacityAt(*l, t0), 1);
    // The default duration is 0.25 s, so 0.125 s is half-way. The model value above is already 0
    // while the presentation still starts at 1.
    EXPECT_NEAR(opacityAt(*l, t0 + 0.125), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(opacityAt(*l, t0 + 0.25), 0);

    // Moves past the end of the first fade, so the next one starts from a settled opacity of 0.
    clock.t = t0 + 1;
    {
        Transaction::Scope fade(0.6);
        l->setOpacity(1);
    }
    EXPECT_NEAR(opacityAt(*l, clock.t + 0.3), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(opacityAt(*l, clock.t + 0.6), 1);
}

TEST_F(LayersTest, AChangeDuringAnAnimationStartsFromWhatIsShownAndReplacesIt) {
    auto l = attachedShape();
    l->setPosition({0, 0});  // already there: nothing starts
    EXPECT_TRUE(l->animationKeys().empty());
    l->setPosition({100, 0});
    clock.t += 0.125;  // shown at x = 50
    l->setPosition({50, 100});
    EXPECT_EQ(l->animationKeys(), std::vector<std::string>{"position"});
    EXPECT_EQ(l->presentation().position, (Point{50, 0}));
    // The new animation runs from the shown (50, 0) to (50, 100), so half-way is (50, 50). Had it
    // started from the old model value (100, 0), x would be 75 here.
    Point mid = l->presentation(clock.t + 0.125).position;
    EXPECT_NEAR(mid.x, 50, 1e-9);
    EXPECT_NEAR(mid.y, 50, 1e-9);
}

TEST_F(LayersTest, EveryAnimatablePropertyAnimatesUnderItsKeyPath) {
    struct Case {
        const char* keyPath;
        std::function<void(ShapeLayer&)> change;
        // Reduces a presentation to one number, so points, colours and paths can share the same
        // arithmetic below. The background reader returns -1 for a missing colour, which fails the
        // comparison instead of dereferencing null.
        std::function<double(const Presentation&)> read;
        double from, to;
    };
    const Case cases[] = {
        {"opacity", [](ShapeLayer& l) { l.setOpacity(0); }, [](const Presentation& p) { return p.opacity; }, 1, 0},
        {"position",
         [](ShapeLayer& l) {
             l.setPosition({8, 0});
         },
         [](const Presentation& p) { return p.position.x; }, 0, 8},
        {"bounds",
         [](ShapeLayer& l) {
             l.setBounds({0, 0, 40, 0});
         },
         [](const Presentation& p) { return p.bounds.width(); }, 0, 40},
        {"transform.scale", [](ShapeLayer& l) { l.setScale(3); }, [](const Presentation& p) { return p.scale; }, 1, 3},
        {"backgroundColor", [](ShapeLayer& l) { l.setBackgroundColor(Color::srgb(1, 0, 0, 1)); },
         [](const Presentation& p) { return p.backgroundColor ? p.backgroundColor->red : -1; }, 0, 1},
        {"cornerRadius", [](ShapeLayer& l) { l.setCornerRadius(6); },
         [](const Presentation& p) { return p.cornerRadius; }, 0, 6},
        {"path",
         [](ShapeLayer& l) {
             l.setPath(Path::ellipseIn({0, 0, 20, 20}));
         },
         [](const Presentation& p) { return p.path.boundingBox().width(); }, 10, 20},
        {"fillColor", [](ShapeLayer& l) { l.setFillColor(Color::white()); },
         [](const Presentation& p) { return p.fillColor->green; }, 0, 1},
        {"strokeColor", [](ShapeLayer& l) { l.setStrokeColor(Color::white()); },
         [](const Presentation& p) { return p.strokeColor->blue; }, 0, 1},
        {"lineWidth", [](ShapeLayer& l) { l.setLineWidth(5); }, [](const Presentation& p) { return p.lineWidth; }, 1,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath);
        auto l = ShapeLayer::create();
        {
            // Gives the colours and the path a value to blend from, since a missing colour would
            // switch half-way instead of blending. The `true` turns animations off, so only the
            // row's own change leaves a key. Fill colour and line width are not set here: their
            // rows rely on the initial values of a new ShapeLayer.
            Transaction::Scope quiet(std::nullopt, true);
            l->setBackgroundColor(Color::black());
            l->setPath(Path::ellipseIn({0, 0, 10, 10}));
            l->setStrokeColor(Color::black());
            root->addSublayer(l);
        }
        c.change(*l);
        EXPECT_EQ(l->animationKeys(), std::vector<std::string>{c.keyPath});
        EXPECT_NEAR(c.read(l->presentation(clock.t)), c.from, 1e-9);
        // Each change uses the default 0.25 s, so 0.125 s must show the mean of both ends; the
        // path row, for example, goes from a width of 10 to 20 and shows 15.
        EXPECT_NEAR(c.read(l->presentation(clock.t + 0.125)), (c.from + c.to) / 2, 1e-9);
        EXPECT_NEAR(c.read(l->presentation(clock.t + 0.25)), c.to, 1e-9);
    }

    // contentsRect belongs to PictureLayer and does not fit the ShapeLayer table. Its left edge
    // moves from 0 to 0.5, so half-way it is 0.25.
    auto picture = PictureLayer::create();
    root->addSublayer(picture);
    picture->setContentsRect({0.5, 0, 1, 1});
    EXPECT_NEAR(picture->presentation(clock.t + 0.125).contentsRect.minX(), 0.25, 1e-9);
}

TEST_F(LayersTest, ChangesTakeEffectAtOnceWithoutActionsForHiddenAndForDetachedLayers) {
    auto l = attachedShape();
    {
        Transaction::Scope placement(std::nullopt, true);
        l->setPosition({300, 200});
        {
            // A nested transaction that sets nothing keeps the outer one's choice.
            Transaction::Scope inner;
            l->setOpacity(0.5);
        }
    }
    l->setHidden(true);
    {
        // A duration of zero has the same effect as disabled actions: the value changes at once
        // and no animation key remains.
        Transaction::Scope zero(0.0);
        l->setLineWidth(4);
    }
    EXPECT_TRUE(l->animationKeys().empty());
    Presentation p = l->presentation();
    EXPECT_EQ(p.position, (Point{300, 200}));
    EXPECT_EQ(p.opacity, 0.5);
    EXPECT_TRUE(p.hidden);
    EXPECT_EQ(p.lineWidth, 4);

    auto detached = ShapeLayer::create();
    detached->setOpacity(0);
    detached->setPath(Path::ellipseIn({0, 0, 4, 4}));
    EXPECT_TRUE(detached->animationKeys().empty());
    EXPECT_EQ(detached->presentation().opacity, 0);

    // Once in the tree, the same layer animates.
    root->addSublayer(detached);
    detached->setOpacity(1);
    EXPECT_EQ(detached->animationKeys(), std::vector<std::string>{"opacity"});
}

// ---- Explicit animations -----------------------------------------------------------------

TEST_F(LayersTest, ExplicitAnimationShowsOnlyWhileItRunsAndIsCopiedWhenAdded) {
    auto l = ShapeLayer::create();  // explicit animations run on detached layers too
    // The layer is detached, so this sets the model value without an implicit fade. That 0 is what
    // must reappear when the pulse ends.
    l->setOpacity(0);
    BasicAnimation pulse("opacity");
    pulse.from = 0.2;
    pulse.to = 1.0;
    pulse.duration = 1;
    l->addAnimation(pulse, "pulse");
    pulse.to = 5.0;  // the layer holds its own copy
    const double t0 = clock.t;
    EXPECT_DOUBLE_EQ(l->animationForKey("pulse")->beginTime, t0);
    // Half-way between 0.2 and 1.0 is 0.6. If the layer shared the caller's object, the later `to`
    // of 5.0 would give 2.6.
    EXPECT_NEAR(opacityAt(*l, t0 + 0.5), 0.6, 1e-9);
    EXPECT_DOUBLE_EQ(opacityAt(*l, t0 + 1), 0);  // ended: the model value shows again
    // animationForKey takes no time argument and goes by the media clock, so the clock itself has
    // to reach the end before the key is gone.
    clock.t = t0 + 1;
    EXPECT_EQ(l->animationForKey("pulse"), nullptr);
}

TEST_F(LayersTest, AddingUnderAKeyReplacesAndAnimationsApplyInTheOrderAdded) {
    auto l = Layer::create();
    BasicAnimation grow("transform.scale");
    grow.from = 1.0;
    grow.to = 3.0;
    l->addAnimation(grow, "a");
    BasicAnimation other("transform.scale");
    other.from = 10.0;
    other.to = 10.0;
    l->addAnimation(other, "b");
    EXPECT_DOUBLE_EQ(l->presentation(clock.t + 0.1).scale, 10);  // the later one wins

    clock.t += 0.1;
    BasicAnimation shrink("transform.scale");
    shrink.from = 0.5;
    shrink.to = 0.0;
    // The replacement under "b" begins now, 0.1 s after "a", and is still applied after it. At
    // 0.125 s of its own time it is half-way from 0.5 to 0.0, which gives 0.25.
    l->addAnimation(shrink, "b");
    EXPECT_EQ(l->animationKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_NEAR(l->presentation(clock.t + 0.125).scale, 0.25, 1e-9);
    // Once both have ended the model value shows again.
    EXPECT_DOUBLE_EQ(l->presentation(clock.t + 0.25).scale, 1);
    // Without "b", "a" shows through: half-way at 0.125 s after it began.
    l->removeAnimation("b");
    // "a" has kept running underneath: 0.1 s had passed before the clock moved and 0.025 s more
    // makes 0.125 of 0.25 s, so the scale is 1 + 2 × 0.5 = 2.
    EXPECT_NEAR(l->presentation(clock.t + 0.025).scale, 1 + 2 * (0.125 / 0.25), 1e-9);
}

TEST_F(LayersTest, KeyframesHitTheirValuesAtTheirKeyTimesAndBlendLinearlyBetween) {
    auto l = Layer::create();
    KeyframeAnimation blink("opacity");
    blink.values = {0.0, 1.0, 1.0, 0.2};
    blink.keyTimes = {0.0, 0.1, 0.8, 1.0};
    blink.duration = 2;
    l->addAnimation(blink, "blink");
    const double t0 = clock.t;
    struct Row {
        double at, opacity;
    };
    // Times are in seconds, while key times are fractions of the 2 s duration. At 1.8 s the
    // fraction is 0.9, half-way between 0.8 and 1.0, so opacity is half-way from 1.0 to 0.2, that
    // is 0.6. The last row stops just short of 2 s because an animation that has ended shows the
    // model value again, not its last keyframe.
    const Row rows[] = {{0, 0}, {0.1, 0.5}, {0.2, 1}, {1.0, 1}, {1.6, 1}, {1.8, 0.6}, {1.999, 0.202}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        EXPECT_NEAR(opacityAt(*l, t0 + r.at), r.opacity, 1e-9);
    }

    // Without key times the values are evenly spaced.
    KeyframeAnimation even("position");
    even.values = {Point{0, 0}, Point{10, 0}, Point{10, 10}};
    even.duration = 1;
    l->addAnimation(even, "even");
    EXPECT_EQ(l->presentation(t0 + 0.5).position, (Point{10, 0}));
    // Three values fall at 0, 0.5 and 1, so 0.75 is half-way through the second segment, from (10,
    // 0) to (10, 10).
    EXPECT_EQ(l->presentation(t0 + 0.75).position, (Point{10, 5}));
}

TEST_F(LayersTest, GroupWithEaseOutDrivesAllItsAnimationsOverTheWholeGroup) {
    auto ripple = ShapeLayer::create();
    // The model opacity is 0, so the ripple disappears by itself once the group has ended, with
    // nothing to clean up.
    ripple->setOpacity(0);
    auto grow = std::make_shared<BasicAnimation>("transform.scale");
    grow->from = 0.15;
    grow->to = 1.0;
    grow->duration = 99;  // a member's own timing is not used
    auto fade = std::make_shared<BasicAnimation>("opacity");
    fade->from = 0.95;
    fade->to = 0.0;
    AnimationGroup group;
    group.animations = {grow, fade};
    group.duration = 0.8;
    group.timing = Timing::easeOut;
    ripple->addAnimation(group, "ripple");
    const double t0 = clock.t;

    // Ease-out is ahead of linear time and meets it at both ends.
    const double progress = applyTiming(Timing::easeOut, 0.5);
    EXPECT_GT(progress, 0.6);
    EXPECT_LT(progress, 0.9);
    EXPECT_DOUBLE_EQ(applyTiming(Timing::easeOut, 0), 0);
    EXPECT_NEAR(applyTiming(Timing::easeOut, 1), 1, 1e-12);
    for (double f = 0.05; f < 1; f += 0.05) EXPECT_GT(applyTiming(Timing::easeOut, f), f);

    Presentation half = ripple->presentation(t0 + 0.4);
    // Both members follow the group's eased progress at 0.4 of 0.8 s. If the 99 s duration of
    // `grow` counted, the scale would hardly have left 0.15.
    EXPECT_NEAR(half.scale, 0.15 + 0.85 * progress, 1e-9);
    EXPECT_NEAR(half.opacity, 0.95 * (1 - progress), 1e-9);
    Presentation after = ripple->presentation(t0 + 0.8);
    EXPECT_EQ(after.scale, 1);
    EXPECT_EQ(after.opacity, 0);
}

TEST(Interpolate, BlendsLikeKindsAndSwitchesHalfWayOtherwise) {
    // Blue is fully transparent, which shows that the four channels blend separately and are not
    // weighted by alpha: at 0.25 red is 0.75 and blue 0.25, whereas premultiplied blending would
    // leave no blue at all.
    auto red = Color::srgb(1, 0, 0, 1), blue = Color::srgb(0, 0, 1, 0);
    auto mixed = std::get<ColorRef>(interpolate(red, blue, 0.25));
    EXPECT_DOUBLE_EQ(mixed->red, 0.75);
    EXPECT_DOUBLE_EQ(mixed->blue, 0.25);
    EXPECT_DOUBLE_EQ(mixed->alpha, 0.75);
    EXPECT_EQ(std::get<Rect>(interpolate(Rect{0, 0, 10, 10}, Rect{10, 20, 30, 40}, 0.5)), (Rect{5, 10, 20, 25}));

    struct Case {
        const char* name;
        AnimValue a, b;
    };
    Path line;
    line.moveTo({0, 0});
    line.lineTo({1, 1});
    // Pairs without a meaningful middle value. They must keep the first value below 0.5 and take
    // the second from exactly 0.5 on.
    const Case unblendable[] = {
        {"missing colour", ColorRef(), red},
        {"paths of different shapes", line, Path::ellipseIn({0, 0, 1, 1})},
        {"different kinds", 1.0, Point{1, 1}},
    };
    for (const Case& c : unblendable) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interpolate(c.a, c.b, 0.49).index(), c.a.index());
        EXPECT_TRUE(interpolate(c.a, c.b, 0.49) == c.a);
        EXPECT_TRUE(interpolate(c.a, c.b, 0.5) == c.b);
    }

    // Two ellipses are built from the same sequence of path elements, so their points can be
    // blended pairwise: (10 + 30) / 2 = 20.
    Path small = Path::ellipseIn({0, 0, 10, 10}), big = Path::ellipseIn({0, 0, 30, 30});
    Rect halfway = std::get<Path>(interpolate(small, big, 0.5)).boundingBox();
    EXPECT_NEAR(halfway.width(), 20, 1e-9);
    EXPECT_NEAR(halfway.height(), 20, 1e-9);
}

// ---- Damage ------------------------------------------------------------------------------

namespace {

// The rectangles of a QRegion do not overlap, so the sum of their areas counts no pixel twice.
long long area(const QRegion& r) {
    long long a = 0;
    for (const QRect& q : r) a += (long long)q.width() * q.height();
    return a;
}

// Qt's window rectangle (y down) of a rectangle in the 800×600 window's points.
QRect qtRect(double x, double y, double w, double h) { return QRect(int(x), int(600 - y - h), int(w), int(h)); }

}  // namespace

// Starts each test from a window that is fully painted and at rest. The base SetUp comes first,
// since it installs the clock and sizes the root; the square gets its look while detached, so
// nothing animates. Taking the first damage, which is the whole window, and then clearing
// `requests` leaves only what the test itself causes.
class DamageTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        square->setBackgroundColor(Color::white());
        square->setFrame({100, 100, 20, 20});
        root->addSublayer(square);
        renderer.setRoot(root, QSizeF(800, 600));
        EXPECT_EQ(renderer.takeDamage(clock.t), QRegion(0, 0, 800, 600));
        requests = 0;
    }
    // Moves without an implicit animation, so a move is one change and not a series of frames. `p`
    // is the layer's centre, not its corner: {510, 410} puts the 20-point square at (500, 400).
    void moveTo(const LayerRef& l, Point p) {
        Transaction::Scope quiet(std::nullopt, true);
        l->setPosition(p);
    }

    // Declared before the renderer, whose callback increments it: members are built in this order
    // and destroyed in reverse, so the counter outlives the callback.
    int requests = 0;
    qt::LayerRenderer renderer{[this] { ++requests; }};
    LayerRef square = Layer::create();
};

TEST_F(DamageTest, ARestingTreeHasNoDamageAndRequestsNoFrame) {
    moveTo(square, square->position());  // the same place: not a change
    square->setHidden(false);
    EXPECT_TRUE(renderer.takeDamage(clock.t).isEmpty());
    EXPECT_FALSE(renderer.needsFrame(clock.t));
    EXPECT_EQ(requests, 0);
}

TEST_F(DamageTest, MovingASmallLayerDamagesItsOldAndNewRectanglesOnly) {
    moveTo(square, {500, 400});
    moveTo(square, {510, 410});  // two changes, one frame request
    // The second move adds no request, because a frame is already pending until takeDamage
    // collects the changes.
    EXPECT_EQ(requests, 1);
    QRegion d = renderer.takeDamage(clock.t);
    EXPECT_TRUE(d.contains(qtRect(100, 100, 20, 20)));
    EXPECT_TRUE(d.contains(qtRect(500, 400, 20, 20)));
    // A single bounding rectangle around both places would contain this point, so the damage has
    // to stay in separate pieces.
    EXPECT_FALSE(d.contains(QPoint(300, 300)));  // between them
    EXPECT_GE(d.rectCount(), 2);
    // Room for two squares only, 20 points plus 2 on each side. The place at the first of the two
    // moves was never painted, so it must not be added in full.
    EXPECT_LE(area(d), 2 * 24 * 24);  // each square with a margin of at most two points
    EXPECT_TRUE(renderer.takeDamage(clock.t).isEmpty());
}

TEST_F(DamageTest, SublayersMoveWithTheirSuperlayer) {
    auto dot = Layer::create();
    dot->setBackgroundColor(Color::black());
    dot->setFrame({0, 0, 4, 4});
    square->addSublayer(dot);  // drawn at the square's bottom-left corner: (100..104, 100..104)
    // Collects the damage of adding the dot, so the next call reports the move alone.
    renderer.takeDamage(clock.t);
    moveTo(square, {310, 310});
    QRegion d = renderer.takeDamage(clock.t);
    EXPECT_TRUE(d.contains(qtRect(100, 100, 4, 4)));
    // The dot's own position has not changed; its place in the window follows from the square's,
    // whose corner is now at (300, 300).
    EXPECT_TRUE(d.contains(qtRect(300, 300, 4, 4)));
}

TEST_F(DamageTest, RemovingALayerDamagesWhereItWas) {
    square->removeFromSuperlayer();
    EXPECT_EQ(requests, 1);
    QRegion d = renderer.takeDamage(clock.t);
    EXPECT_TRUE(d.contains(qtRect(100, 100, 20, 20)));
    EXPECT_LE(area(d), 24 * 24);
    // Changing it afterwards no longer concerns this window.
    moveTo(square, {0, 0});
    // The removed layer must no longer report to the renderer, otherwise a window would repaint
    // for layers it does not show.
    EXPECT_TRUE(renderer.takeDamage(clock.t).isEmpty());
}

TEST_F(DamageTest, RunningAnimationsDamageEveryFrameAndOnceMoreWhenTheyEnd) {
    square->setOpacity(0);  // implicit, 0.25 s
    EXPECT_EQ(requests, 1);
    const QRect box = qtRect(100, 100, 20, 20);
    // The clock stays still and the time is passed in, as for successive frames. Even at 0.0,
    // before any time has passed, the running animation counts as damage.
    for (double dt : {0.0, 0.1, 0.2}) {
        SCOPED_TRACE(dt);
        EXPECT_TRUE(renderer.takeDamage(clock.t + dt).contains(box));
        EXPECT_TRUE(renderer.needsFrame(clock.t + dt));
    }
    // Ended: one last frame paints the model value (invisible, so only the old place).
    EXPECT_TRUE(renderer.takeDamage(clock.t + 0.3).contains(box));
    EXPECT_FALSE(renderer.needsFrame(clock.t + 0.3));
    // The frame at 0.3 already painted the final state, so nothing remains to repaint and the
    // window can go quiet.
    EXPECT_TRUE(renderer.takeDamage(clock.t + 0.4).isEmpty());
    EXPECT_EQ(requests, 1);  // the window kept asking by itself while frames were due

    // An animation added to a layer before it joins the tree is found when it joins.
    auto late = Layer::create();
    late->setBackgroundColor(Color::white());
    late->setFrame({600, 50, 10, 10});
    BasicAnimation pulse("transform.scale");
    pulse.from = 2.0;
    pulse.to = 1.0;
    late->addAnimation(pulse, "pulse");
    root->addSublayer(late);
    // Joining the tree asks for one frame, although the animation was added earlier, when the
    // layer had no window to tell.
    EXPECT_EQ(requests, 2);
    renderer.takeDamage(clock.t);
    EXPECT_TRUE(renderer.needsFrame(clock.t + 0.1));
    // After 0.1 of 0.25 s the scale is 2 - 0.4 = 1.6, so the layer is drawn 16 points wide around
    // its centre and covers its 10-point model frame.
    EXPECT_TRUE(renderer.takeDamage(clock.t + 0.1).contains(qtRect(600, 50, 10, 10)));
}

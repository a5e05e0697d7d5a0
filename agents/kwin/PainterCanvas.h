// The effect's drawing where KWin composites without OpenGL (KWin 6 on a machine without a GPU
// render node, such as its virtual outputs in a VM): the same sprites, in the same order, and the
// same lens, painted with the scene's QPainter onto the output's image.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <unordered_map>

#include "AgentModel.h"
#include "Compat.h"

class QPainter;

namespace spotlumen::kwin {

class PainterCanvas {
public:
    // Paints the model above what `painter` has drawn onto `frame`, the whole of one output.
    // The painter draws in the layout's logical coordinates, as KWin sets it up.
    void paint(QPainter& painter, const QImage& frame, const PaintTarget& target, const QRegion& region,
               agent::Model& model, QPointF cursor, double now);
    // Pictures of sprites the model no longer has, and the lens's once it is hidden, go.
    void forget(const agent::Model& model);

private:
    struct Picture {
        quint64 serial = 0;
        QImage image;
    };

    const QImage* pictureFor(const agent::Sprite& sprite, agent::Model& model);
    void drawSprite(QPainter& painter, const agent::Sprite& sprite, const QRegion& region, agent::Model& model,
                    QPointF cursor, double now);
    void captureLens(const QImage& frame, const PaintTarget& target, agent::Model& model);
    void drawLens(QPainter& painter, const agent::Lens& lens, const QRegion& region);

    std::unordered_map<quint32, Picture> pictures_;
    Picture mask_;
    QImage lens_;  // the magnified source, its corners cut by the mask, in device pixels
};

}  // namespace spotlumen::kwin

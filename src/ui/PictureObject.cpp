#include "ui/PictureObject.h"

#include <QImageReader>
#include <QPainter>

namespace keldrin::ui {
namespace {

// A camera picture is decoded at most this wide or high: the pane never shows more, and a
// full-size decode of a huge one would take seconds and hundreds of megabytes.
constexpr int kMaxDecodedSide = 4096;

}  // namespace

bool CPictureObject::Load(const QString& path, const PictureParams& params) {
    path_ = path;
    params_ = params;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxDecodedSide || size.height() > kMaxDecodedSide))
        reader.setScaledSize(size.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        image_ = QImage();
        return false;
    }
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(params.background);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    image_ = image;
    return true;
}

}  // namespace keldrin::ui

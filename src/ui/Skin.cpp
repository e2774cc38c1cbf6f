/*
 * Loads the application's style sheet from resources and resolves skin image names to resource
 * paths.
 */
#include "ui/Skin.h"

#include <QApplication>
#include <QFile>

namespace keldrin::ui {

bool ApplySkin(QApplication& app) {
    QFile file(":/skin/skin.qss");
    if (!file.open(QIODevice::ReadOnly)) return false;
    app.setStyle("Fusion");
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

QString SkinImagePath(const QString& imageName) {
    // A name starting with ':' is already a resource path; any other name is looked up under the
    // skin's image folder.
    return imageName.startsWith(':') ? imageName : ":/skin/images/" + imageName;
}

QIcon SkinIcon(const QString& imageName) {
    return QIcon(SkinImagePath(imageName));
}

}  // namespace keldrin::ui

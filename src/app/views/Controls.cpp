/*
 * Registers the four view controls with the UI loader by class name, each with a factory that
 * builds the widget under the given parent, so a layout naming one of these classes gets that
 * widget.
 */
#include "app/views/Controls.h"

#include "app/views/ButtonExUI.h"
#include "app/views/DiskListUI.h"
#include "app/views/FileListUI.h"
#include "app/views/FileTreeUI.h"
#include "ui/UiLoader.h"

namespace keldrin {

void RegisterViewControls() {
    ui::RegisterControlClass("CDiskListUI", [](QWidget* p) { return new CDiskListUI(p); });
    ui::RegisterControlClass("CFileTreeUI", [](QWidget* p) { return new CFileTreeUI(p); });
    ui::RegisterControlClass("CButtonExUI", [](QWidget* p) { return new CButtonExUI(p); });
    ui::RegisterControlClass("CFileListUI", [](QWidget* p) { return new CFileListUI(p); });
}

}  // namespace keldrin

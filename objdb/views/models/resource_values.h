// What the windows show of a Resource Picture value: the image its library holds, read through the
// engine's own automation value of it (the platform's picture object). Not for other values.
#pragma once

#include "objdb/stack.h"

#include <QImage>
#include <QSize>

#include <optional>

namespace qm::objdb::views {

// The picture of a Resource Picture value; nothing for any other value, or when its library or
// bitmap cannot be found.
std::optional<QImage> ResourcePictureOf(OvStack* path, OvStackItem* item);

// What a value cell shows of `picture` at the cell's icon size `icon`: the picture itself, unless
// fitting it into the icon would leave its short side under a quarter of the icon's (a 4000 x 10
// bitmap would shrink to nothing); then the picture fitted with that side stretched to the quarter,
// so that a long thin bitmap still shows as a strip.
QImage CellImageOf(const QImage& picture, QSize icon);

}  // namespace qm::objdb::views

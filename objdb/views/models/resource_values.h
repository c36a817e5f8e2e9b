// What the windows show of a Resource Picture value: the image its library holds, read through the
// engine's own automation value of it (the platform's picture object). Not for other values.
#pragma once

#include "objdb/stack.h"

#include <QImage>

#include <optional>

namespace qm::objdb::views {

// The picture of a Resource Picture value; nothing for any other value, or when its library or
// bitmap cannot be found.
std::optional<QImage> ResourcePictureOf(OvStack* path, OvStackItem* item);

}  // namespace qm::objdb::views

// The image of a Resource Picture value.
#include "objdb/views/models/resource_values.h"

#include "objdb/ids.h"
#include "objdb/interfaces.h"
#include "platform/com/variant/variant.h"
#include "platform/pe/picture.h"

#include <algorithm>

namespace qm::objdb::views {

namespace {

constexpr int kResourcePictureKind = 34;

}  // namespace

std::optional<QImage> ResourcePictureOf(OvStack* path, OvStackItem* item) {
  IFType* type = item && item->object ? item->object->GetType() : nullptr;
  CLSID clsid{};
  if (!type || FAILED(type->GetClassID(&clsid)) || OvKindOf(clsid) != kResourcePictureKind) return std::nullopt;
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  std::optional<QImage> image;
  if (SUCCEEDED(type->InvokeGet(path, item, 0, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
      value.vt == VT_DISPATCH && value.pdispVal) {
    com::ComPtr<pe::IPlatformPicture> picture;
    if (SUCCEEDED(value.pdispVal->QueryInterface(pe::IID_IPlatformPicture,
                                                 reinterpret_cast<void**>(picture.GetAddressOf())))) {
      const pe::Image& source = picture->GetImage();
      QImage read = QImage::fromData(source.fileBytes.data(), static_cast<int>(source.fileBytes.size()),
                                     source.kind == pe::Image::Kind::Bitmap ? "BMP" : "ICO");
      if (!read.isNull()) image = std::move(read);
    }
  }
  VariantClear(&value);
  return image;
}

QImage CellImageOf(const QImage& picture, QSize icon) {
  if (picture.isNull() || icon.isEmpty()) return picture;
  const QSize fitted = picture.size().scaled(icon, Qt::KeepAspectRatio);
  const int leastWidth = std::max(1, icon.width() / 4), leastHeight = std::max(1, icon.height() / 4);
  if (fitted.width() >= leastWidth && fitted.height() >= leastHeight) return picture;
  const QSize shown(std::max(fitted.width(), leastWidth), std::max(fitted.height(), leastHeight));
  return picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace qm::objdb::views

// The platform's picture object: a bitmap or an icon read from a resource library, handed to
// automation callers as an IDispatch with the members of an OLE picture that describe it (Type,
// Width and Height, the sizes in HIMETRIC units at 96 pixels to the inch), and to the views, which show it
// through Qt, as the bytes of a .bmp or .ico file. Not a drawing surface: nothing here paints.
#pragma once

#include "platform/com/dispatch/dispatch_table.h"
#include "platform/com/core/unknown.h"

#include <cstdint>
#include <vector>

namespace qm::pe {

// What a bitmap or icon handle of the resource loaders points at. The caller of a loader owns it
// until it hands it to CreatePicture with ownership (DeleteImage frees one that was not handed on).
struct Image {
  enum class Kind : std::uint8_t { Bitmap = 1, Icon = 3 };  // the OLE picture types
  Kind kind = Kind::Bitmap;
  std::int32_t width = 0;  // pixels
  std::int32_t height = 0;
  std::vector<std::uint8_t> fileBytes;  // a .bmp file for a bitmap, an .ico file for an icon
};

void DeleteImage(void* handle);

// Pixels at 96 to the inch in HIMETRIC units (hundredths of a millimetre), rounded.
std::int32_t PixelsToHimetric(std::int32_t pixels);

inline constexpr IID IID_IPlatformPicture = com::MakeGuid("{3884a1b5-2545-42ef-864a-f4b21e036f95}");

// The picture's own interface: its image for the windows that show it.
struct IPlatformPicture : IDispatch {
  virtual const Image& GetImage() const = 0;

 protected:
  ~IPlatformPicture() = default;
};

// A picture over the image behind `handle`; with `own`, the picture frees the image when it goes,
// else it keeps a copy. E_INVALIDARG for a null handle.
[[nodiscard]] HRESULT CreatePicture(void* handle, bool own, IDispatch** out);

}  // namespace qm::pe

QM_INTERFACE_IID(qm::pe::IPlatformPicture, qm::pe::IID_IPlatformPicture);

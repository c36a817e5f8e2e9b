// The picture object over a resource image.
#include "platform/pe/picture.h"

#include "platform/com/variant/variant.h"

#include <memory>

namespace qm::pe {

namespace {

// The members of an OLE picture, with their DISPIDs.
constexpr DISPID kType = 3;
constexpr DISPID kWidth = 4;
constexpr DISPID kHeight = 5;

class Picture final : public com::ComObject<Picture, com::DispatchImpl<Picture, IPlatformPicture>> {
 public:
  explicit Picture(std::unique_ptr<Image> image) : image_(std::move(image)) {}
  // The reference points into the image this object owns, so it is good only while the caller
  // holds the picture.
  const Image& GetImage() const override { return *image_; }
  static const com::DispatchTable<Picture>& DispatchMembers();

 private:
  std::unique_ptr<Image> image_;
};

// The table is built on the first call and shared by the pictures; each handler gets its own
// object as `self`.
const com::DispatchTable<Picture>& Picture::DispatchMembers() {
  static const com::DispMember<Picture> members[] = {
      {"Type",
       kType,
       DISPATCH_PROPERTYGET,
       {},
       [](Picture& self, com::DispCall& call) {
         return call.SetResult(com::Variant(static_cast<LONG>(self.image_->kind)));
       }},
      {"Width",
       kWidth,
       DISPATCH_PROPERTYGET,
       {},
       [](Picture& self, com::DispCall& call) {
         return call.SetResult(com::Variant(static_cast<LONG>(PixelsToHimetric(self.image_->width))));
       }},
      {"Height",
       kHeight,
       DISPATCH_PROPERTYGET,
       {},
       [](Picture& self, com::DispCall& call) {
         return call.SetResult(com::Variant(static_cast<LONG>(PixelsToHimetric(self.image_->height))));
       }},
  };
  static const com::DispatchTable<Picture> table(members);
  return table;
}

}  // namespace

void DeleteImage(void* handle) {
  delete static_cast<Image*>(handle);
}

// An inch is 2540 units and 96 pixels; adding 48, half the divisor, rounds to the nearest: 16
// pixels give 40688 / 96 = 423. The product is taken in 64 bits because it would leave 32 bits
// from about 845,000 pixels on.
std::int32_t PixelsToHimetric(std::int32_t pixels) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) * 2540 + 48) / 96);
}

HRESULT CreatePicture(void* handle, bool own, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!handle) return E_INVALIDARG;
  auto* image = static_cast<Image*>(handle);
  // With `own`, the image belongs to `held` from here on, so a later failure frees it and the
  // caller must not. The two argument checks above return before that and leave the handle with
  // the caller.
  std::unique_ptr<Image> held(own ? image : new (std::nothrow) Image(*image));
  if (!held) return E_OUTOFMEMORY;
  auto picture = com::MakeComObject<Picture>(std::move(held));
  if (!picture) return E_OUTOFMEMORY;
  *out = static_cast<IDispatch*>(picture.Detach());
  return S_OK;
}

}  // namespace qm::pe

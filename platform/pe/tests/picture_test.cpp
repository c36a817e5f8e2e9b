// The picture object as automation sees it: its type and its size in HIMETRIC units.
#include "platform/pe/picture.h"
#include "platform/testing/call_by_name.h"

#include <gtest/gtest.h>

namespace qm::pe {
namespace {

// Creates pictures from images and reads them back by property name through IDispatch, as a script
// would. The helper expects success and a VT_I4, but neither check stops the test, so lVal is
// returned even after a mismatch. The test covers owning and copying creation, then the refusal of
// a null image.
LONG Member(IDispatch* picture, const char* name) {
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(qm::testing::CallByName(picture, name, DISPATCH_PROPERTYGET, {}, &result), S_OK) << name;
  EXPECT_EQ(result.vt, VT_I4) << name;
  const LONG value = result.lVal;
  VariantClear(&result);
  return value;
}

TEST(PictureTest, SizeInHimetricAndType) {
  // HIMETRIC: hundredths of a millimetre; at 96 pixels to the inch (25.4 mm) a pixel is 26.458 units.
  const struct {
    Image::Kind kind;
    std::int32_t width, height;
    LONG himetricWidth, himetricHeight;
  } rows[] = {
      {Image::Kind::Bitmap, 32, 16, 847, 423},
      {Image::Kind::Bitmap, 96, 1, 2540, 26},
      {Image::Kind::Icon, 16, 16, 423, 423},
  };
  for (const auto& row : rows) {
    // No delete follows, because passing true hands the image over to the picture. 32 pixels are
    // 846.67 units and 16 are 423.33, so 847 and 423 show rounding to nearest.
    auto* image = new Image{row.kind, row.width, row.height, {1, 2, 3}};
    com::ComPtr<IDispatch> picture;
    ASSERT_EQ(CreatePicture(image, true, &picture), S_OK);
    EXPECT_EQ(Member(picture.Get(), "Type"), static_cast<LONG>(row.kind));
    EXPECT_EQ(Member(picture.Get(), "Width"), row.himetricWidth) << row.width;
    EXPECT_EQ(Member(picture.Get(), "Height"), row.himetricHeight) << row.height;
    com::ComPtr<IPlatformPicture> own;
    ASSERT_EQ(picture.As(&own), S_OK);
    EXPECT_EQ(&own->GetImage(), image) << "an owning picture keeps the image it was given";
  }
  // Lives on the stack, so it must not be handed over; false asks for a copy.
  Image kept{Image::Kind::Bitmap, 4, 4, {9}};
  com::ComPtr<IDispatch> copy;
  ASSERT_EQ(CreatePicture(&kept, false, &copy), S_OK);
  EXPECT_EQ(copy.As<IPlatformPicture>()->GetImage().fileBytes, kept.fileBytes);
  EXPECT_NE(&copy.As<IPlatformPicture>()->GetImage(), &kept);
  EXPECT_EQ(CreatePicture(nullptr, true, &copy), E_INVALIDARG);
}

}  // namespace
}  // namespace qm::pe

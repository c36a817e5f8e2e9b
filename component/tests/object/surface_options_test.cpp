// The settable options through IDispatch by name: defaults of a new object, every numeric range with its
// refusal message (the value kept), the text rules, write-only options and the page-load-time set flags.
#include <gtest/gtest.h>

#include <limits>

#include "component/state/browser_obj_options.h"
#include "component/tests/object/surface_test_support.h"

namespace qm::component::object {

using namespace core;
using namespace state;
using namespace surfacetest;

namespace {
using namespace surfacetest;

class Options : public ::testing::Test {
 protected:
  Runtime runtime;
  com::ComPtr<CBrowserObj> object = runtime.object();
  IDispatch* dispatch = dispatchOf(object);
};

TEST_F(Options, NewObjectAnswersTheDefaults) {
  struct Case {
    const char* name;
    com::Variant expected;
  };
  const Case cases[] = {
      {"ExtPropTimeout", com::Variant(-1)},
      {"ExtPropFWTimeout", com::Variant(3000)},
      {"ExtPropBackDelay", com::Variant(0)},
      {"PopupTimeout", com::Variant(2000)},
      {"CookieDuration", com::Variant(2)},
      {"SpeedCheckMaxWait", com::Variant(30)},
      {"SpeedCheckTestSeconds", com::Variant(2)},
      {"UploadSpeedCheckTestSeconds", com::Variant(5)},
      {"UploadSpeedCheckFirstDatasize", com::Variant(50000)},
      {"UploadSpeedCheckMaxDatasize", com::Variant(2000000)},
      {"UploadSpeedCheckMaxWait", com::Variant(30)},
      {"BroadBandMaxWait", com::Variant(1500)},
      {"SpeedCheckAdj", com::Variant(1)},
      {"CookieCheckType", com::Variant(3)},
      {"NoCookiesURL", com::Variant("")},
      {"SSLCheckURL", com::Variant(std::string(kDefaultSslCheckUrl))},
      {"PortCheckURL", com::Variant(std::string(kDefaultPortCheckUrl))},
      {"PLTExtraDouble2", com::Variant(0.0)},
      {"PLTExtraString4", com::Variant("")},
      {"BroadbandImageURL", com::Variant("")},
  };
  for (const Case& c : cases) {
    Outcome got = get(dispatch, c.name);
    ASSERT_EQ(got.hr, S_OK) << c.name;
    EXPECT_EQ(got.value.Type(), c.expected.Type()) << c.name;
    EXPECT_EQ(text(got.value), text(c.expected)) << c.name;
  }
  EXPECT_EQ(object->Options->HighSecurityLink, "CALCULATED");
  EXPECT_EQ(object->Options->HighSecurityMessage, "Please click here to continue");
}

TEST_F(Options, TheTableAgreesWithTheRecordAndPageLoadTimeDefaults) {
  const CPropvalues record;
  const PltSettings plt;
  for (const BrowserOption& option : BrowserOptions()) {
    if (option.recordLongField) {
      EXPECT_EQ(record.*option.recordLongField, option.defaultNumber) << option.name;
    }
    if (option.recordTextField) {
      EXPECT_EQ(record.*option.recordTextField, option.defaultText) << option.name;
    }
    if (option.pltLongField) {
      EXPECT_EQ(plt.*option.pltLongField, option.defaultNumber) << option.name;
    }
    if (option.pltDoubleField) {
      EXPECT_EQ(plt.*option.pltDoubleField, option.defaultNumber) << option.name;
    }
    if (option.pltTextField) {
      EXPECT_EQ(plt.*option.pltTextField, option.defaultText) << option.name;
    }
    if (option.setFlag) {
      EXPECT_FALSE(plt.*option.setFlag) << option.name;
    }
  }
}

// Every numeric option with a limit: the values just outside are refused with the message and leave the
// previous value; the limits themselves are accepted.
TEST_F(Options, NumericRangesAndMessages) {
  constexpr long kNone = std::numeric_limits<long>::min();
  struct Case {
    const char* name;
    long lowest;
    long highest;  // kNone: no upper limit
    const char* message;
  };
  const Case cases[] = {
      {"ExtPropTimeout", 0, 100, "ExtPropTimeout must be between 0 and 100."},
      {"ExtPropFWTimeout", 0, 3600000, "ExtPropFWTimeout must be between 0 and 3600000."},
      {"ExtPropBackDelay", 0, 10000000, "ExtPropBackDelay must be between 0 and 10000000."},
      {"SpeedCheckAdj", 0, 100, "SpeedCheckAdj must be between 0 and 100."},
      {"PopupTimeout", 0, 120000, "PopupTimeout must be between 0 and 120000 milliseconds."},
      {"CookieDuration", 1, 1825, "Cookie duration must be between 1 and 1825 days."},
      {"BroadBandMaxWait", 500, 300000, "BroadBandMaxWait must be between 500 and 300000."},
      {"PLTDebugLevel", 0, kNone, "PLT debug level cannot be less than zero."},
      {"SpeedCheckType", 0, 1,
       "SpeedCheckType must be either 0 or 1. Use 1 to specify the progressive speed check type, 0 otherwise."},
      {"SpeedCheckTestSeconds", 0, 300, "SpeedCheckTestSeconds must be between 0 and 300."},
      {"SpeedCheckMaxBpsCutoff", 0, kNone, "SpeedCheckMaxBpsCutoff cannot be negative."},
      {"SpeedCheckMaxWait", 3, 300, "SpeedCheckMaxWait must be between 3 and 300."},
      {"UploadSpeedCheckTestSeconds", 0, 300, "UploadSpeedCheckTestSeconds must be between 0 and 300."},
      {"UploadSpeedCheckFirstDatasize", 1, 1000000, "UploadSpeedCheckFirstDatasize must be between 1 and 1,000,000."},
      {"UploadSpeedCheckMaxDatasize", 1, 10000000, "UploadSpeedCheckMaxDatasize must be between 1 and 10,000,000."},
      {"UploadSpeedCheckMaxWait", 3, 300, "UploadSpeedCheckMaxWait must be between 3 and 300."},
      {"JavaCheckType", 0, 1, "JavaCheckType must be between 0 and 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(put(dispatch, c.name, com::Variant(static_cast<int>(c.lowest))).hr, S_OK);
    Outcome below = put(dispatch, c.name, com::Variant(static_cast<int>(c.lowest - 1)));
    EXPECT_EQ(below.hr, E_INVALIDARG);
    EXPECT_EQ(below.message, c.message);
    EXPECT_EQ(below.source, "Quelmar.browserObj.1");
    EXPECT_EQ(get(dispatch, c.name).value->lVal, c.lowest) << "a refused value keeps the previous one";
    if (c.highest == kNone) {
      EXPECT_EQ(put(dispatch, c.name, com::Variant(std::numeric_limits<int>::max())).hr, S_OK);
      continue;
    }
    ASSERT_EQ(put(dispatch, c.name, com::Variant(static_cast<int>(c.highest))).hr, S_OK);
    Outcome above = put(dispatch, c.name, com::Variant(static_cast<int>(c.highest + 1)));
    EXPECT_EQ(above.hr, E_INVALIDARG);
    EXPECT_EQ(above.message, c.message);
    EXPECT_EQ(get(dispatch, c.name).value->lVal, c.highest);
  }
}

TEST_F(Options, OptionsWithoutLimitsStoreEveryValue) {
  for (const char* name : {"CookieCheckType", "PLTExtraInt1", "PLTExtraInt3"}) {
    for (int value : {std::numeric_limits<int>::min(), -1, 0, 7, std::numeric_limits<int>::max()}) {
      EXPECT_EQ(put(dispatch, name, com::Variant(value)).hr, S_OK) << name;
      EXPECT_EQ(get(dispatch, name).value->lVal, value) << name;
    }
  }
  EXPECT_EQ(put(dispatch, "PLTExtraDouble3", com::Variant(-2.5)).hr, S_OK);
  EXPECT_EQ(get(dispatch, "PLTExtraDouble3").value->dblVal, -2.5);
}

TEST_F(Options, TextRules) {
  const std::string sslSlash =
      "Value set for SSLCheckURL cannot contain forward slashes. Example: \"http://myserver.example.com\" is OK, but "
      "\"http://myserver.example.com//somedir\" is not.";
  struct Case {
    const char* what;
    const char* option;
    std::string value;
    HRESULT hr;
    std::string stored;  // what the getter answers afterwards (the option starts at "old," or its default)
    std::string message;
  };
  const Case cases[] = {
      {"an https server", "SSLCheckURL", "https://ssl.example.com", S_OK, "https://ssl.example.com", ""},
      {"one trailing slash is dropped", "SSLCheckURL", "https://ssl.example.com/", S_OK, "https://ssl.example.com", ""},
      {"a folder after the server", "SSLCheckURL", "https://ssl.example.com/dir", E_INVALIDARG, "old,", sslSlash},
      {"two trailing slashes", "SSLCheckURL", "https://ssl.example.com//", E_INVALIDARG, "old,", sslSlash},
      {"upper-case scheme", "SSLCheckURL", "HTTPS://ssl.example.com", E_INVALIDARG, "old,",
       "Value set for SSLCheckURL must start with \"https://\"."},
      {"plain http", "SSLCheckURL", "http://ssl.example.com", E_INVALIDARG, "old,",
       "Value set for SSLCheckURL must start with \"https://\"."},
      {"http with a path", "PortCheckURL", "http://ports.example.com/probe/", S_OK, "http://ports.example.com/probe",
       ""},
      {"something before the scheme", "PortCheckURL", " http://ports.example.com", E_INVALIDARG, "old,",
       "PortCheckUrl value must begin with \"http://\"."},
      {"a plug-in id with a comma", "ExtPropCustomPluginID", "Viewer,application/x-viewer", S_OK,
       "Viewer,application/x-viewer", ""},
      {"a plug-in id without a comma", "ExtPropCustomPluginID", "Viewer", E_INVALIDARG, "old,",
       "Value set for ExtPropCustomPluginID must contain a comma."},
      {"an empty plug-in id", "ExtPropCustomPluginID", "", E_INVALIDARG, "old,",
       "Value set for ExtPropCustomPluginID must contain a comma."},
      {"an empty broadband image", "BroadbandImageURL", "", E_INVALIDARG, "old,",
       "BroadbandImageURL specified was an empty string - must be a string that represents an absolute or relative "
       "URL."},
      {"properties list of 19,999", "LogDataProperties", std::string(19999, 'p'), S_OK, std::string(19999, 'p'), ""},
      {"properties list of 20,000 empties it", "LogDataProperties", std::string(20000, 'p'), E_INVALIDARG, "",
       "Size of properties list too large, must be under 20,000 bytes."},
      {"fonts list of 4096", "FontsToCheck", std::string(4096, 'f'), S_OK, std::string(4096, 'f'), ""},
      {"fonts list of 4097 empties it", "FontsToCheck", std::string(4097, 'f'), E_INVALIDARG, "",
       "Value exceeds maximum length of fonts to check property. Max length is 4096 bytes."},
      {"any text", "DoctypeTag", "<!DOCTYPE html>", S_OK, "<!DOCTYPE html>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value every rule accepts, so that "kept" and "emptied" can be told apart.
    const char* start = std::string_view(c.option) == "SSLCheckURL"    ? "https://old,"
                        : std::string_view(c.option) == "PortCheckURL" ? "http://old,"
                                                                       : "old,";
    ASSERT_EQ(put(dispatch, c.option, com::Variant(start)).hr, S_OK);
    Outcome result = put(dispatch, c.option, com::Variant(c.value));
    EXPECT_EQ(result.hr, c.hr);
    EXPECT_EQ(result.message, c.message);
    const std::string expected = c.stored == "old," ? std::string(start) : c.stored;
    EXPECT_EQ(text(get(dispatch, c.option).value), expected);
  }
}

// Objects start from one shared set of defaults: what one object sets is its own, and the objects made
// after it, or alive beside it, still answer the defaults.
TEST_F(Options, WhatOneObjectSetsNoOtherObjectSees) {
  com::ComPtr<CBrowserObj> beside = runtime.object();
  struct Case {
    const char* name;
    com::Variant set;
    com::Variant defaultValue;
  };
  const Case cases[] = {
      {"CookieDomain", com::Variant("example.com"), com::Variant("")},
      {"CookieDuration", com::Variant(30), com::Variant(2)},
      {"SSLCheckURL", com::Variant("https://secure.example.com"), com::Variant(std::string(kDefaultSslCheckUrl))},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(put(dispatch, c.name, c.set).hr, S_OK) << c.name;
    EXPECT_EQ(text(get(dispatch, c.name).value), text(c.set)) << c.name;
    com::ComPtr<CBrowserObj> after = runtime.object();
    for (CBrowserObj* other : {beside.Get(), after.Get()}) {
      Outcome got = get(dispatchOf(other), c.name);
      ASSERT_EQ(got.hr, S_OK) << c.name;
      EXPECT_EQ(text(got.value), text(c.defaultValue)) << c.name;
    }
  }
  EXPECT_EQ(put(dispatch, "HighSecurityLink", com::Variant("Continue here")).hr, S_OK);
  EXPECT_EQ(runtime.object()->Options->HighSecurityLink, "CALCULATED");
}

TEST_F(Options, NullTextIsStoredAsEmpty) {
  ASSERT_EQ(put(dispatch, "CookieDomain", com::Variant("example.com")).hr, S_OK);
  com::Variant nullText;
  nullText->vt = VT_BSTR;
  nullText->bstrVal = nullptr;
  EXPECT_EQ(put(dispatch, "CookieDomain", nullText).hr, S_OK);
  Outcome got = get(dispatch, "CookieDomain");
  EXPECT_EQ(got.value.Type(), VT_BSTR);
  EXPECT_EQ(text(got.value), "");
}

TEST_F(Options, WriteOnlyOptionsCanBeSetButNotRead) {
  for (const char* name : {"HighSecurityLink", "HighSecurityMessage"}) {
    EXPECT_EQ(put(dispatch, name, com::Variant("Continue here")).hr, S_OK) << name;
    EXPECT_EQ(get(dispatch, name).hr, DISP_E_MEMBERNOTFOUND) << name;
    EXPECT_EQ(call(dispatch, "Item", DISPATCH_PROPERTYGET, {com::Variant(name)}).hr, DISP_E_MEMBERNOTFOUND) << name;
  }
  EXPECT_EQ(object->Options->HighSecurityLink, "Continue here");
}

TEST_F(Options, ExtraValuesOfThePageLoadTimeScriptMarkThemselvesSet) {
  EXPECT_FALSE(object->Plt.PLTExtraInt1Set);
  EXPECT_EQ(put(dispatch, "PLTExtraInt1", com::Variant(0)).hr, S_OK);
  EXPECT_TRUE(object->Plt.PLTExtraInt1Set) << "setting 0 still marks it set";
  EXPECT_FALSE(object->Plt.PLTExtraInt2Set);
  EXPECT_EQ(put(dispatch, "PLTExtraDouble2", com::Variant(1.25)).hr, S_OK);
  EXPECT_TRUE(object->Plt.PLTExtraDouble2Set);
  EXPECT_EQ(object->Plt.PLTExtraDouble2, 1.25);
  EXPECT_EQ(put(dispatch, "PLTExtraString5", com::Variant("five")).hr, S_OK);
  EXPECT_EQ(object->Plt.PLTExtraString5, "five");
}

TEST_F(Options, CookieCheckTypeLivesInTheRecordThatInitializeReplaces) {
  ASSERT_EQ(put(dispatch, "CookieCheckType", com::Variant(1)).hr, S_OK);
  ASSERT_EQ(put(dispatch, "NoCookiesURL", com::Variant("/nocookies.htm")).hr, S_OK);
  ASSERT_EQ(object->InitializeText(kChrome), S_OK);
  EXPECT_EQ(get(dispatch, "CookieCheckType").value->lVal, 3) << "the template's value replaces the page's";
  EXPECT_EQ(text(get(dispatch, "NoCookiesURL").value), "");
  ASSERT_EQ(put(dispatch, "CookieCheckType", com::Variant(2)).hr, S_OK);
  EXPECT_EQ(get(dispatch, "CookieCheckType").value->lVal, 2);
  // The record shared with the result cache is not changed by the page's write.
  com::ComPtr<CBrowserObj> other = runtime.object(kChrome);
  EXPECT_EQ(get(dispatchOf(other), "CookieCheckType").value->lVal, 3);
}

TEST_F(Options, TextOptionsAcceptNumbersCoercedToText) {
  EXPECT_EQ(put(dispatch, "PortsToCheck", com::Variant(8080)).hr, S_OK);
  EXPECT_EQ(text(get(dispatch, "PortsToCheck").value), "8080");
  EXPECT_EQ(put(dispatch, "PopupTimeout", com::Variant("1500")).hr, S_OK) << "a numeric text is coerced";
  EXPECT_EQ(get(dispatch, "PopupTimeout").value->lVal, 1500);
}

}  // namespace

}  // namespace qm::component::object

// The names of the client tests a page selects with SetExtProperties, one per bit of the two 64-bit test
// masks (group A, then group B), as X-macro lists of bit, identifier and lower-case name. Pure data: the
// beacon builds its look-up and the bit numbers from it, and the editor's code generator its list of
// extended properties, so that both read one table.
#pragma once

// Group A (TestMaskA) uses bits 0 to 58, group B (TestMaskB) bits 0 to 21. The aliases that set several
// bits ("screensize", "all", ...) are the beacon's, beside its look-up.
// clang-format off
#define QM_EXT_TESTS_A(X) \
  X(0, Plugin_Flash, "plugin_flash") X(1, Plugin_Director, "plugin_director") \
  X(2, Plugin_MediaPlayer, "plugin_mediaplayer") X(3, Plugin_RealPlayer, "plugin_realplayer") \
  X(4, Plugin_QuickTime, "plugin_quicktime") X(5, Plugin_Acrobat, "plugin_acrobat") \
  X(6, Plugin_FlashVerEx, "plugin_flashverex") X(7, VBScriptEnabled, "vbscriptenabled") \
  X(8, ActiveXEnabled, "activexenabled") X(9, VBScriptBuild, "vbscriptbuild") X(10, Referrer, "referrer") \
  X(11, JavaEnabled, "javaenabled") X(12, CookieSess, "cookie_sess") X(13, CookiePerm, "cookie_perm") \
  X(14, CookieBoth, "cookie_both") X(15, Plugin_DirectorVerEx, "plugin_directorverex") \
  X(16, Plugin_MediaPlayerVerEx, "plugin_mediaplayerverex") X(17, ColorDepth, "colordepth") \
  X(18, ConnectionType, "connectiontype") X(19, Height, "height") X(20, Width, "width") \
  X(21, HeightAvail, "heightavail") X(22, WidthAvail, "widthavail") X(23, Plugin_iPIXViewer, "plugin_ipixviewer") \
  X(24, JavaScriptEnabled, "javascriptenabled") X(25, Plugin_SVGViewer, "plugin_svgviewer") \
  X(26, Plugin_CrystalReports, "plugin_crystalreports") X(27, Plugin_Viewpoint, "plugin_viewpoint") \
  X(28, Plugin_Authorware, "plugin_authorware") X(29, Plugin_Mapguide, "plugin_mapguide") \
  X(30, Plugin_Citrix, "plugin_citrix") X(31, JavaVersion, "javaversion") X(32, MSXML, "msxml") \
  X(33, TextSize, "textsize") X(34, JavaScriptBuild, "javascriptbuild") X(35, TimeZoneDiff, "timezonediff") \
  X(36, BrowserDateTime, "browserdatetime") X(37, BrowserBuild, "browserbuild") \
  X(38, FontSmoothing, "fontsmoothing") X(39, LangSystem, "langsystem") X(40, LangUser, "languser") \
  X(41, MSJVMBuild, "msjvmbuild") X(42, Plugin_JavaVer, "plugin_javaver") X(43, JavaVendor, "javavendor") \
  X(44, Plugin_QuickTimeVerEx, "plugin_quicktimeverex") X(45, Plugin_RealPlayerBuild, "plugin_realplayerbuild") \
  X(46, NetMeetingBuild, "netmeetingbuild") X(47, Plugin_AcrobatVerEx, "plugin_acrobatverex") \
  X(48, BrowserDateTimeMs, "browserdatetimems") X(49, ConnectionSpeed, "connectionspeed") \
  X(50, ServicePack, "servicepack") X(51, Firewall, "firewall") X(52, OpenPorts, "openports") \
  X(53, ImagesEnabled, "imagesenabled") X(54, SSLEnabled, "sslenabled") X(55, SSLKeySize, "sslkeysize") \
  X(56, Plugin_Custom, "plugin_custom") X(57, PopupsBlocked, "popupsblocked") \
  X(58, FontsInstalled, "fontsinstalled")

#define QM_EXT_TESTS_B(X) \
  X(0, HighSecurity, "highsecurity") X(1, OSName, "osname") X(2, OSVersion, "osversion") \
  X(3, OSArch, "osarch") X(4, ContainerBrowser, "containerbrowser") X(5, ContainerVersion, "containerversion") \
  X(6, ContainerFullversion, "containerfullversion") X(7, DisplayXDPIActual, "displayxdpiactual") \
  X(8, DisplayYDPIActual, "displayydpiactual") X(9, DisplayXDPILogical, "displayxdpilogical") \
  X(10, DisplayYDPILogical, "displayydpilogical") X(11, Broadband, "broadband") \
  X(12, Plugin_Flip4Mac, "plugin_flip4mac") X(13, Plugin_Silverlight, "plugin_silverlight") \
  X(14, Plugin_SilverlightVerEx, "plugin_silverlightverex") X(15, ConnectionLatency, "connectionlatency") \
  X(16, UploadConnectionSpeed, "uploadconnectionspeed") X(17, UploadConnectionLatency, "uploadconnectionlatency") \
  X(18, OSBitSize, "osbitsize") X(19, Plugin_FlashBlocked, "plugin_flashblocked") \
  X(20, BrowserBitSize, "browserbitsize") X(21, OSDetails, "osdetails")
// clang-format on

// The native bridge of the Java stand-in (libqm_vantora_bridge.so, found on java.library.path).
package com.quelmar.vantora;

final class Bridge {
  static {
    System.loadLibrary("qm_vantora_bridge");
  }

  private Bridge() {}

  static native long open(String userAgent, String cookies, String query);

  static native int extended(long view, String properties, String bodyTag, String title, String message);

  static native String property(long view, String name);

  static native String log(long view);

  static native String body(long view);

  static native void close(long view);
}

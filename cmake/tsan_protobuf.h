// Included before anything else in every C++ file of the thread-sanitizer tree
// that uses protobuf (CMakeLists.txt, QUORL_TSAN), and at the head of the
// tests' precompiled header there.
//
// protobuf's map_field.h gives MapFieldBase two more members when the
// compiler builds for ThreadSanitizer (__SANITIZE_THREAD__), ahead of its
// others. The distribution's libprotobuf is built without the sanitizer, so
// its code and the instrumented inline code would disagree on where every
// message with a map field keeps that map: google.protobuf.Struct is 144
// bytes to the library and 152 to us, and reading a Struct's fields the
// library filled crashed. The header is read here once with the sanitizer's
// macro hidden, so the layout is the library's; its include guard keeps it
// for the rest of the file. The code itself stays instrumented.
#ifndef QUORL_CMAKE_TSAN_PROTOBUF_H_
#define QUORL_CMAKE_TSAN_PROTOBUF_H_

// The standard library's configuration first, while the macro is seen, so
// that its own race annotations stay on.
#include <cstddef>

#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")

#endif  // QUORL_CMAKE_TSAN_PROTOBUF_H_

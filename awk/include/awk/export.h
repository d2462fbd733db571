// AWKLIB_API marks the declarations of the library's interface. The library
// is compiled with every other symbol hidden, so that a shared build exports
// these names alone; put it before each function and global that a public
// header declares, and between "class" and the name of an exported class.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define AWKLIB_API __attribute__((visibility("default")))
#else
#define AWKLIB_API
#endif

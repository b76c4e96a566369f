/*
 * dar_uze's version and the mark of its exported names, shared by the C header (dar_uze.h) and the
 * C++ header (daruze/daruze.hpp), each of which includes it.
 */
#ifndef DARUZE_VERSION_H
#define DARUZE_VERSION_H

/* The library's version, which its CMake package and pkg-config file give too.
 * DAR_UZE_VERSION_NUMBER is 10000 * major + 100 * minor + patch. */
#define DAR_UZE_VERSION_MAJOR 1
#define DAR_UZE_VERSION_MINOR 0
#define DAR_UZE_VERSION_PATCH 0
#define DAR_UZE_VERSION_NUMBER \
    (DAR_UZE_VERSION_MAJOR * 10000 + DAR_UZE_VERSION_MINOR * 100 + DAR_UZE_VERSION_PATCH)

/* On Windows the library's own build exports these names from dar_uze.dll (DARUZE_BUILDING); a host
 * links them through the import library and needs no mark. */
#if defined(_WIN32)
#if defined(DARUZE_BUILDING)
#define DARUZE_API __declspec(dllexport)
#else
#define DARUZE_API
#endif
#elif defined(__GNUC__)
#define DARUZE_API __attribute__((visibility("default")))
#else
#define DARUZE_API
#endif

#endif

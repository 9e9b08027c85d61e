// Build configuration shared by every public header: the export macro and the version.
#ifndef KORVO_FILESYSTEM_CONFIG_HPP
#define KORVO_FILESYSTEM_CONFIG_HPP

#define KORVO_FILESYSTEM_VERSION_MAJOR 1
#define KORVO_FILESYSTEM_VERSION_MINOR 0
#define KORVO_FILESYSTEM_VERSION_PATCH 0
// major * 100000 + minor * 100 + patch
#define KORVO_FILESYSTEM_VERSION 100000

// The library is built with hidden visibility; this marks what it exports.
#if defined(__GNUC__) || defined(__clang__)
#define KORVO_FILESYSTEM_DECL __attribute__((visibility("default")))
#else
#define KORVO_FILESYSTEM_DECL
#endif

#endif

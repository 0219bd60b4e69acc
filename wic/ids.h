// The GUIDs the emblem decoder is known by. They were made once and never
// change: the registry, the installer and every program that asks for the
// decoder by them rely on it. wic/gen_registry.py carries the same values.
#ifndef DADAZAVA_WIC_IDS_H
#define DADAZAVA_WIC_IDS_H

#include <windows.h>

namespace wic {

// The decoder's COM class.
constexpr GUID kDecoderClsid = {0x5ce5ca3e, 0x630f, 0x4bb7, {0xa4, 0xd2, 0xa5, 0x67, 0xc1, 0x0f, 0x04, 0x79}};
// The container format, GetContainerFormat's answer.
constexpr GUID kContainerFormat = {0x939d5dee, 0x0efe, 0x42d9, {0xbc, 0x20, 0x9b, 0x33, 0x65, 0xf9, 0xf9, 0xa3}};
// The vendor, as the registry names it.
constexpr GUID kVendor = {0x2d0d8aae, 0x5a76, 0x4e91, {0x89, 0xbb, 0x09, 0x26, 0xb8, 0xbc, 0x70, 0x63}};

}  // namespace wic

#endif

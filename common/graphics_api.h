// The C interface of the skin graphics library RARivaver.dll: handle types, the information
// record, one function-pointer type per export, and the exports' names as the 32-bit
// standard-call ABI decorates them. Shared by the library and by its binding (common/graphics.h).
// Handles are opaque and reference counted; 0 stands for none and every call accepts it.
#pragma once
#include <windows.h>

#include <stdint.h>

extern "C" {

typedef struct OM_BITMAP_* HOMBITMAP;         // 32-bit premultiplied BGRA pixels, top row first
typedef struct OM_BITMAPLIST_* HOMBITMAPLIST; // equal state images cut from one strip
typedef struct OM_TEXTURE_* HOMTEXTURE;       // a bitmap whose caps keep their size when drawn

typedef struct OM_BITMAP_INFO {
    int32_t status; // 0 when the pixels can be read through OM_GetBitmapBuffer
    int32_t width;
    int32_t height;
    int32_t stride; // bytes from one pixel row to the next
} OM_BITMAP_INFO;

// BLENDFUNCTION {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA} passed by value as one 32-bit word.
#define OM_BLEND_PER_PIXEL_ALPHA 0x01FF0000u
// Middle of a three-part texture: stretched, or repeated at its own size.
#define OM_TEXTURE_TILE 0
#define OM_TEXTURE_STRETCH 1

typedef int(WINAPI* OM_InitGraphicLib_fn)(int flags);
typedef int(WINAPI* OM_UnInitGraphicLib_fn)(void);
typedef HOMBITMAP(WINAPI* OM_LoadBitmapFromFile_fn)(const wchar_t* path, int flags);
typedef HOMBITMAP(WINAPI* OM_ClipSubBindBitmap_fn)(HOMBITMAP bitmap, const RECT* part);
typedef LONG(WINAPI* OM_AddRefBitmap_fn)(HOMBITMAP bitmap);
typedef LONG(WINAPI* OM_ReleaseBitmap_fn)(HOMBITMAP bitmap);
typedef int(WINAPI* OM_GetBitmapInfo_fn)(HOMBITMAP bitmap, OM_BITMAP_INFO* info);
typedef int(WINAPI* OM_AlphaBlend_fn)(HOMBITMAP target, int x, int y, HOMBITMAP source);
typedef int(WINAPI* OM_PaintBitmap_fn)(HDC dc, HOMBITMAP bitmap, const RECT* target, const RECT* source);
typedef int(WINAPI* OM_AlphaPaintBitmap_fn)(HDC dc, int x, int y, int width, int height, HOMBITMAP bitmap,
                                            int source_x, int source_y, int source_width, int source_height,
                                            DWORD blend);
typedef HOMBITMAPLIST(WINAPI* OM_CreateBitmapList_fn)(HOMBITMAP strip);
typedef LONG(WINAPI* OM_AddRefBitmapList_fn)(HOMBITMAPLIST list);
typedef LONG(WINAPI* OM_ReleaseBitmapList_fn)(HOMBITMAPLIST list);
typedef int(WINAPI* OM_GetBitmapListCount_fn)(HOMBITMAPLIST list);
typedef void*(WINAPI* OM_GetBitmapBuffer_fn)(HOMBITMAP bitmap, int x, int y);
typedef HOMBITMAP(WINAPI* OM_GetBitmapFromList_fn)(HOMBITMAPLIST list, int index);
typedef HBITMAP(WINAPI* OM_CreateHBitmapFromHandle_fn)(HOMBITMAP bitmap);
typedef HOMTEXTURE(WINAPI* OM_CreateThreeInOneHTexture_fn)(HOMBITMAP bitmap, int middle);
typedef HOMTEXTURE(WINAPI* OM_CreateThreeInOneVTexture_fn)(HOMBITMAP bitmap, int middle);
typedef HOMTEXTURE(WINAPI* OM_CreateFiveInOneHTexture_fn)(HOMBITMAP bitmap);
typedef HOMTEXTURE(WINAPI* OM_CreateFiveInOneVTexture_fn)(HOMBITMAP bitmap);
typedef HOMTEXTURE(WINAPI* OM_CreateNineInOneTexture_fn)(HOMBITMAP bitmap);
typedef HOMBITMAP(WINAPI* OM_UpdateTexture_fn)(HOMTEXTURE texture, int width, int height);
typedef HOMBITMAP(WINAPI* OM_GetCellBitmapFromTexture_fn)(HOMTEXTURE texture, int index);
typedef LONG(WINAPI* OM_AddRefTexture_fn)(HOMTEXTURE texture);
typedef LONG(WINAPI* OM_ReleaseTexture_fn)(HOMTEXTURE texture);

} // extern "C"

namespace om {

// In the order the binding looks them up.
inline constexpr const char* kGraphicsExportNames[] = {
    "_OM_InitGraphicLib@4",
    "_OM_UnInitGraphicLib@0",
    "_OM_LoadBitmapFromFile@8",
    "_OM_ClipSubBindBitmap@8",
    "_OM_AddRefBitmap@4",
    "_OM_ReleaseBitmap@4",
    "_OM_GetBitmapInfo@8",
    "_OM_AlphaBlend@16",
    "_OM_PaintBitmap@16",
    "_OM_AlphaPaintBitmap@44",
    "_OM_CreateBitmapList@4",
    "_OM_AddRefBitmapList@4",
    "_OM_ReleaseBitmapList@4",
    "_OM_GetBitmapListCount@4",
    "_OM_GetBitmapBuffer@12",
    "_OM_GetBitmapFromList@8",
    "_OM_CreateHBitmapFromHandle@4",
    "_OM_CreateThreeInOneHTexture@8",
    "_OM_CreateThreeInOneVTexture@8",
    "_OM_CreateFiveInOneHTexture@4",
    "_OM_CreateFiveInOneVTexture@4",
    "_OM_CreateNineInOneTexture@4",
    "_OM_UpdateTexture@12",
    "_OM_GetCellBitmapFromTexture@8",
    "_OM_AddRefTexture@4",
    "_OM_ReleaseTexture@4",
};
inline constexpr int kGraphicsExportCount =
    static_cast<int>(sizeof(kGraphicsExportNames) / sizeof(kGraphicsExportNames[0]));

} // namespace om

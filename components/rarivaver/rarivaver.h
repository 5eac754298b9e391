// RARivaver.dll: the skin graphics library. Decodes PNG skin images, cuts state-image strips into
// cells, builds textures whose caps keep their size while the middle stretches, and paints
// bitmaps with per-pixel alpha into any device context.
//
// Pixels. Every bitmap is 32-bit BGRA with premultiplied alpha (colour = round(colour × alpha /
// 255)), top row first; OM_GetBitmapBuffer(b, x, y) points at pixel (x, y) and rows are
// OM_BITMAP_INFO.stride bytes apart. A file is read whole (at most 64 MiB) and decoded by WIC;
// images are at most 16384 pixels on a side and 64 Mi pixels in all.
//
// Handles and lifetime. Bitmaps, lists and textures are reference counted: every call that
// returns a handle (load, clip, list cell, texture piece, texture rendering) returns a new
// reference that the caller releases once. Cells of a list, clipped parts and texture pieces are
// bound to the pixels of the image they came from (writing one changes the other) and keep those
// pixels alive, so the strip or source may be released first. A texture holds its own reference
// to its source bitmap. Handles are checked against the live objects: 0, a released or a foreign
// handle is refused (0, -1 or E_INVALIDARG results, nothing painted), never dereferenced.
//
// Skin layout. A skin PNG tells the library how it is cut in a tEXt chunk with the keyword
// "OMSkin". Its text is words "key=value" separated by spaces or ';'; unknown keys are ignored,
// and a malformed value of a known key voids the whole chunk (the defaults then apply):
//   cells=N        the image is a strip of N equal cells side by side (N divides the width);
//                  OM_CreateBitmapList cuts it into N bitmaps, cell 0 at the left.
//   caps=L,T,R,B   the pixels at the left, top, right and bottom edges that textures keep at their
//                  size: three-part horizontal textures use L and R, vertical ones T and B,
//                  nine-part textures all four. Caps must leave a middle of at least one pixel.
//   centre=W,H     five-part textures: the fixed piece in the middle, W pixels wide (horizontal)
//                  or H pixels high (vertical), centred between two stretched parts of at least
//                  one pixel each; needs caps as well.
// Cells of a list carry the caps and centre of their strip (a strip of equal buttons can make a
// texture of each cell). Without a chunk, or where a value does not fit the image: a strip whose
// width is a multiple of its height has square cells, otherwise one cell; caps are
// (length - 1) / 2 on each side; a five-part texture has caps of a quarter of its length and one
// stretched pixel on each side of its centre (lengths below 6: three parts).
//
// Textures. A texture rendered at a size (OM_UpdateTexture) draws its caps pixel for pixel, and
// stretches (bilinear when enlarging, area average when reducing) or, for OM_TEXTURE_TILE, repeats
// its middle parts; the other axis of a three- or five-part texture is scaled as a whole. A size
// smaller than the caps keeps the outer parts of the caps and drops the middle. Pieces
// (OM_GetCellBitmapFromTexture) count row by row from the top left: 3, 5 or 9 of them.
//
// Painting. OM_AlphaPaintBitmap scales the source rectangle to the target rectangle with the
// same filter and blends it with the given BLENDFUNCTION (passed as one 32-bit word,
// OM_BLEND_PER_PIXEL_ALPHA for per-pixel alpha); OM_PaintBitmap does the same with per-pixel
// alpha, the whole bitmap when no source rectangle is given. Results: 0 painted, else an HRESULT.
//
// Exports carry the names of the 32-bit standard-call ABI (_OM_LoadBitmapFromFile@8) in both the
// 32-bit and the 64-bit build, through the module definition files beside this header.
#pragma once
#include "common/graphics_api.h"

extern "C" {

int WINAPI OM_InitGraphicLib(int flags);
int WINAPI OM_UnInitGraphicLib(void);
HOMBITMAP WINAPI OM_LoadBitmapFromFile(const wchar_t* path, int flags);
HOMBITMAP WINAPI OM_ClipSubBindBitmap(HOMBITMAP bitmap, const RECT* part);
LONG WINAPI OM_AddRefBitmap(HOMBITMAP bitmap);
LONG WINAPI OM_ReleaseBitmap(HOMBITMAP bitmap);
int WINAPI OM_GetBitmapInfo(HOMBITMAP bitmap, OM_BITMAP_INFO* info);
int WINAPI OM_AlphaBlend(HOMBITMAP target, int x, int y, HOMBITMAP source);
int WINAPI OM_PaintBitmap(HDC dc, HOMBITMAP bitmap, const RECT* target, const RECT* source);
int WINAPI OM_AlphaPaintBitmap(HDC dc, int x, int y, int width, int height, HOMBITMAP bitmap, int source_x,
                               int source_y, int source_width, int source_height, DWORD blend);
HOMBITMAPLIST WINAPI OM_CreateBitmapList(HOMBITMAP strip);
LONG WINAPI OM_AddRefBitmapList(HOMBITMAPLIST list);
LONG WINAPI OM_ReleaseBitmapList(HOMBITMAPLIST list);
int WINAPI OM_GetBitmapListCount(HOMBITMAPLIST list);
void* WINAPI OM_GetBitmapBuffer(HOMBITMAP bitmap, int x, int y);
HOMBITMAP WINAPI OM_GetBitmapFromList(HOMBITMAPLIST list, int index);
HBITMAP WINAPI OM_CreateHBitmapFromHandle(HOMBITMAP bitmap);
HOMTEXTURE WINAPI OM_CreateThreeInOneHTexture(HOMBITMAP bitmap, int middle);
HOMTEXTURE WINAPI OM_CreateThreeInOneVTexture(HOMBITMAP bitmap, int middle);
HOMTEXTURE WINAPI OM_CreateFiveInOneHTexture(HOMBITMAP bitmap);
HOMTEXTURE WINAPI OM_CreateFiveInOneVTexture(HOMBITMAP bitmap);
HOMTEXTURE WINAPI OM_CreateNineInOneTexture(HOMBITMAP bitmap);
HOMBITMAP WINAPI OM_UpdateTexture(HOMTEXTURE texture, int width, int height);
HOMBITMAP WINAPI OM_GetCellBitmapFromTexture(HOMTEXTURE texture, int index);
LONG WINAPI OM_AddRefTexture(HOMTEXTURE texture);
LONG WINAPI OM_ReleaseTexture(HOMTEXTURE texture);

} // extern "C"

// The image container: the header record that all image code shares, its element types
// and status codes, allocation, header-only views, validation, comparison, copy and fill.
//
// The interface is flat: plain functions exported under their own names, taking header
// pointers that may be null and answering an int status (0 success, negative failure; the
// Assure family also answers 1 for "valid, but the property does not hold"). Nothing here
// throws, logs or keeps state. Byte offsets are computed in 64 bits; sizes that do not fit
// the int32 fields are refused, never wrapped.
#ifndef NYRIMGAPI_DIZIMG_H
#define NYRIMGAPI_DIZIMG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DIZ_EXTERN_C_BEGIN extern "C" {
#define DIZ_EXTERN_C_END }
// Default arguments exist only for C++ callers; C callers pass every argument.
#define DIZ_DEFAULT(value) = value
#else
#define DIZ_EXTERN_C_BEGIN
#define DIZ_EXTERN_C_END
#define DIZ_DEFAULT(value)
#endif

DIZ_EXTERN_C_BEGIN

// Row y starts at data + y * stride (signed). With a negative stride row 0 lies at the highest
// address of the block. Element c of pixel x is element x * channels + c of its row.
// TYP_UINT1 element i of a row is bit (0x80 >> (i % 8)) of byte i / 8.
typedef struct DizImg {
  int32_t width;
  int32_t height;
  int32_t stride;        // bytes from one row to the next; 0 before allocation
  int32_t channels;
  int32_t element_type;  // DizElementType; negative marks a failed description
  int32_t memory_kind;   // 0 = ordinary memory; other kinds are carried, never touched
  uint8_t* data;         // row 0; null when the header has no pixels
  void* extra;           // opaque to the library; travels with clones and views
} DizImg;

enum DizElementType {
  TYP_UINT1 = 0,
  TYP_UINT8 = 1,
  TYP_UINT16 = 2,
  TYP_UINT32 = 3,
  TYP_UINT64 = 4,
  TYP_INT8 = 5,
  TYP_INT16 = 6,
  TYP_INT32 = 7,
  TYP_INT64 = 8,
  TYP_REAL16 = 9,
  TYP_REAL32 = 10,
  TYP_REAL64 = 11,
  TYP_COUNT = 12  // first invalid code
};

enum DizStatus {
  NO_ERRORS = 0,
  BAD_ARGS = -1,
  NO_MEMORY = -2,
  NOT_IMPLEMENTED = -3,
  INTERNAL_ERROR = -4,
  FILE_ERROR = -5,
  NOT_SUPPORTED = -6,
  BAD_STATE = -7,
  NO_SENSE = -8
};

// Last argument of the prototype functions; any value other than AO_ALLOCATE only describes.
enum DizAllocationOption { AO_EMPTY = 0, AO_ALLOCATE = 1 };

// Bit set of the view functions.
enum DizViewOption {
  RO_IGNORE_BORDERS = 1,  // GetDizImageRegion: the rectangle is not checked against the source
  RO_REUSE_CONTAINER = 2  // a target that already points at pixels is overwritten, nothing released
};

// Flip modes; also the orientation of the vector wraps (vertical = a column, horizontal = a row).
enum DizFlipOption { FO_VERTICAL = 0, FO_HORIZONTAL = 1, FO_BOTH = 2 };

// What GetDizImageLine answers for a row outside 0 .. height - 1.
enum DizBorderOption {
  BO_IGNORE = 0,     // data + y * stride, unchecked
  BO_REPEAT = 1,     // nearest edge row
  BO_SYMMETRIC = 2,  // mirrored with the edge row repeated
  BO_CYCLIC = 3,     // y modulo height
  BO_CONSTANT = 4,   // the caller's fallback pointer
  BO_VOID = 5        // null
};

// Bits of the CheckDizImagesTangle answer.
enum DizTangleOption {
  TO_TOP_DOWN = 1,   // a top-down, left-to-right pass may read the source directly
  TO_BOTTOM_UP = 2,  // the same from the last row up (only together with TO_TOP_DOWN)
  TO_ROWS_APART = 4  // each source row starts at or after the end of its destination row
};

// ---- Element and pixel sizes -------------------------------------------------------------

// Bits of one element of the type: 1 .. 64. A negative type comes back as itself, 12 or more -1.
int GetDizTypeBits(int type);
// Bytes of one element: 1, 2, 4 or 8. TYP_UINT1 (no whole-byte size) and 12 or more give -1,
// a negative type comes back as itself.
int GetDizTypeBytes(int type);

int GetDizImageType(const DizImg* image);
int SetDizImageType(DizImg* image, int type);
// channels * element bits; -1 for a null header, bad sizes, an unknown type or a value that
// does not fit int32; a negative element type comes back as itself.
int GetDizImageBitsPerPixel(const DizImg* image);
// (bits per pixel * width + 7) / 8, or the negative bits-per-pixel status; -1 when it does not fit.
int GetDizImageBytesPerLine(const DizImg* image);

// ---- Allocation and prototypes ------------------------------------------------------------

int AllocDizImage(DizImg* image, int alignment DIZ_DEFAULT(16));
int FreeDizImage(DizImg* image);
int NewDizImagePrototype(DizImg* image, int width, int height, int channels, int type,
                         int memory_kind DIZ_DEFAULT(0), int allocation DIZ_DEFAULT(AO_ALLOCATE));
int CloneDizImagePrototype(DizImg* target, const DizImg* source,
                           int allocation DIZ_DEFAULT(AO_ALLOCATE));
int CloneTransposedDizImagePrototype(DizImg* target, const DizImg* source,
                                     int allocation DIZ_DEFAULT(AO_ALLOCATE));
int CloneRetypifiedDizImagePrototype(DizImg* target, const DizImg* source, int type,
                                     int allocation DIZ_DEFAULT(AO_ALLOCATE));
int CloneDimensionedDizImagePrototype(DizImg* target, const DizImg* source, int channels,
                                      int allocation DIZ_DEFAULT(AO_ALLOCATE));
int CloneResizedDizImagePrototype(DizImg* target, const DizImg* source, int width, int height,
                                  int allocation DIZ_DEFAULT(AO_ALLOCATE));

// ---- Wraps of a caller's buffer (the header never owns it) ---------------------------------

int WrapScalarWithDizImage(DizImg* target, void* buffer, int type, int options DIZ_DEFAULT(0));
int WrapPixelWithDizImage(DizImg* target, void* buffer, int channels, int type,
                          int options DIZ_DEFAULT(0));
int WrapScalarVectorWithDizImage(DizImg* target, void* buffer, int length, int orientation, int type,
                                 int options DIZ_DEFAULT(0));
int WrapPixelVectorWithDizImage(DizImg* target, void* buffer, int length, int orientation,
                                int channels, int type, int options DIZ_DEFAULT(0));
int WrapSolidBufferWithDizImage(DizImg* target, void* buffer, int width, int height, int channels,
                                int type, int options DIZ_DEFAULT(0));
int WrapAlignedBufferWithDizImage(DizImg* target, void* buffer, int width, int height, int channels,
                                  int type, int stride, int options DIZ_DEFAULT(0));

// ---- Views (no pixel is copied; a view must never be passed to FreeDizImage) ---------------

int GetDizImageRegion(DizImg* target, const DizImg* source, int x, int y, int width, int height,
                      int options DIZ_DEFAULT(0));
int FlipDizImageVertically(DizImg* target, const DizImg* source, int options DIZ_DEFAULT(0));
int UnfoldDizImageChannels(DizImg* target, const DizImg* source, int options DIZ_DEFAULT(0));
// Rows begin, begin + step, ... below end; a negative end means the source's height.
int SliceDizImageVertically(DizImg* target, const DizImg* source, int begin, int step, int end);
int UnrollSolidDizImage(DizImg* target, const DizImg* source, int options DIZ_DEFAULT(0));

// ---- Checks: 0 holds, 1 valid but does not hold, negative null or invalid ------------------

int AssureDizImagePrototypeIsValid(const DizImg* image);
int AssureDizImageIsValid(const DizImg* image);
int AssureDizImageIsEmpty(const DizImg* image);
int AssureDizImageIsSolid(const DizImg* image);
int AssureDizImageIsScalar(const DizImg* image);
int AssureDizImageIsPixel(const DizImg* image);
// A negative requirement matches anything.
int AssureDizImageFits(const DizImg* image, int type, int channels, int width DIZ_DEFAULT(-1),
                       int height DIZ_DEFAULT(-1));

// ---- Row access ---------------------------------------------------------------------------

uint8_t* GetDizImageLine(const DizImg* image, int y, int border DIZ_DEFAULT(BO_VOID),
                         const void* fallback DIZ_DEFAULT(NULL));

// ---- Comparisons: 0 equal, 1 different, -1 null --------------------------------------------

int CompareDizImagePrototypes(const DizImg* a, const DizImg* b);
int CompareDizImage2DSizes(const DizImg* a, const DizImg* b);
int CompareDizImage3DSizes(const DizImg* a, const DizImg* b);
int CompareDizImagePixels(const DizImg* a, const DizImg* b);  // element type and channels
int CompareDizImageTypes(const DizImg* a, const DizImg* b);
int CompareDizImages(const DizImg* a, const DizImg* b);       // prototypes and pixel bytes

// ---- Memory relation ----------------------------------------------------------------------

// Writes a DizTangleOption bit set: 3 same pixels, 7 no byte shared, 5 or 1 a top-down pass may
// read the source directly, 0 the source must be copied first.
int CheckDizImagesTangle(int* answer, const DizImg* destination, const DizImg* source);

// ---- Copy and fill (in place and over shared memory allowed) -------------------------------

int CopyDizImage(DizImg* destination, const DizImg* source);
// value_size 0: one pixel of the image's own type and channels.
int FillDizImage(DizImg* image, const void* value, int value_size DIZ_DEFAULT(0));
int ZeroFillDizImage(DizImg* image);
int CopyDizImageFragment(DizImg* destination, const DizImg* source, int destination_x,
                         int destination_y, int source_x, int source_y, int width, int height);
// Bit destination_bit + i = bit source_bit + i for i = 0 .. count - 1, in increasing order; bit b
// of a buffer is bit (0x80 >> (b % 8)) of byte b / 8. Other destination bits keep their values.
void bitcpy(uint8_t* destination, int destination_bit, const uint8_t* source, int source_bit,
            int count);

DIZ_EXTERN_C_END

#endif  // NYRIMGAPI_DIZIMG_H

// The recogniser's flat interface: a recogniser engine built once from a model file's bytes,
// sessions that bind one image each and recognise regions of it into result cells, and the
// calls that expose the steps of a recognition (features, layers, interpretation).
//
// A cell has one variant per distinct character of the model's output alphabet, in the order in
// which the characters first appear in the model's OutputPins; a variant's confidence is the
// largest network output of its character (recognition: never below 0.0; interpretation: the
// true largest). Characters are UTF-16 code units: a code point above U+FFFF takes two outputs.
//
// Every call answers an int status and lets no exception out: 0 success; -1 a null or bad
// argument, a bad model, a cell or vector of the wrong size; -2 no memory or no session; -7 a
// session or engine without the part the call needs; the feature engine's and the network's own
// negative codes pass through. On failure cells and output records are left as they were (except
// the output record of DizCharRecogSessionApplyLayersToFeaturesVector once the network ran).
//
// Lifetimes: sessions are destroyed before their engine; DizCharRecogDestroy refuses (-1) an
// engine that still has sessions and leaves the handle as it was. An engine is read-only and may
// be shared by sessions on several threads; a session is used by one thread at a time.
#ifndef NYRRECTXT_DIZCHARRECOG_H
#define NYRRECTXT_DIZCHARRECOG_H

#include <cstdint>

#include "json-utils/qx-geometry.h"
#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/layer_info.h"

class CharacterRecognitionEngine;
class CharacterRecognitionSession;
using DizCharRecogSessionHandle = CharacterRecognitionSession*;

struct DizOcrVariant {
  int32_t character;  // a UTF-16 code unit
  double confidence;
};

// variants: `count` records from AllocateDizOcrCell (calloc), released by FreeDizOcrCell.
struct DizOcrCell {
  DizOcrVariant* variants;
  int32_t count;
};

// values: `count` floats allocated with array new by the calls that fill the record, released
// by DizCharRecogFreeFeaturesVector. Callers hand in empty records (values null).
struct DizFeaturesVector {
  float* values;
  int32_t count;
};

// layers: `count` records allocated with array new, released by DizCharRecogFreeLayersInfo.
struct DizRecogLayersInfo {
  DizRecogLayerInfo* layers;
  int32_t count;
};

// ---- Engine -----------------------------------------------------------------------------------

// Parses one model message from data[0 .. size) and builds the engine: 0 with *out set (an engine
// *out held before is not released); -1 for null pointers, a negative size or one of INT32_MAX,
// bytes that are not a complete model, an extractor without feature engine, OutputPins that are
// not valid UTF-8, an unknown vectorisation or features that do not fit the network's input; the
// network's negative configuration code; -2 without memory. *out is untouched on failure.
int DizCharRecogCreateFromProtobuf(CharacterRecognitionEngine** out, const void* data, int32_t size);
// 0 and *engine set to null; -1 for a null pointer or engine, or an engine with open sessions.
int DizCharRecogDestroy(CharacterRecognitionEngine** engine);

// ---- Sessions ---------------------------------------------------------------------------------

// 0; -1 null arguments; -2 when no session can be made.
int DizCharRecogCreateSession(CharacterRecognitionEngine* engine, DizCharRecogSessionHandle* out);
// 0 and *session set to null; -1 for a null pointer or session.
int DizCharRecogSessionDestroy(DizCharRecogSessionHandle* session);
// The number of variants of a cell; -1 for a null session.
int DizCharRecogSessionGetVariantCount(DizCharRecogSessionHandle session);
// The character of output pin `index`; -1 for a null session or an index outside 0 .. variant
// count - 1.
int DizCharRecogSessionGetOutputCharacter(DizCharRecogSessionHandle session, int32_t index);
// The part of the image that the features of `region` depend on; 0, -1 for null pointers.
int DizCharRecogSessionGetMinimalBindingRegion(DizCharRecogSessionHandle session, const qx::rect2<int>* region,
                                               qx::rect2<int>* out);
// Makes the session's own working copy of the image; 0, -1 for a null session, a null image or
// one without pixels, -7 without feature session, else the feature engine's code.
int DizCharRecogSessionBindImage(DizCharRecogSessionHandle session, const DizImg* image);
// Recognises a region of the bound image into the cell, whose count must be the variant count.
int DizCharRecogSessionRecognize(DizOcrCell* cell, qx::rect2<int> region, DizCharRecogSessionHandle session,
                                 double parameter = -1.0);

// ---- Cells ------------------------------------------------------------------------------------

// count zeroed variants: 0; -1 for a null cell or a count below 1; -2 without memory. The cell
// is written only on success.
int AllocateDizOcrCell(DizOcrCell* cell, int32_t count);
// Frees the variants and clears the pointer (so that a second call frees nothing); the count
// stays. 0, -1 for a null cell.
int FreeDizOcrCell(DizOcrCell* cell);

// ---- The steps of a recognition ---------------------------------------------------------------

// The feature vector of a region into an empty record: 0; -1 null arguments or a record that
// already holds values; -7 without feature session; the feature engine's code.
int DizCharRecogSessionExtractAndVectorizeFeatures(DizFeaturesVector* out, const qx::rect2<int>* region,
                                                   DizCharRecogSessionHandle session);
// Runs layers first .. last of the network on `in` into an empty record. Without a shape record
// `in` must hold the first layer's input size (plus the additional inputs when they join at or
// after both layers). The record holds what the run produces, and at least the length that the
// last layer announces (zeros after a shorter result): a layer that receives another shape than
// its configured one may produce more or fewer values. -1, the record left empty, when the run
// cannot be planned. On a network failure the allocated record stays the caller's to free.
int DizCharRecogSessionApplyLayersToFeaturesVector(DizFeaturesVector* out, const DizFeaturesVector* in, int32_t first,
                                                   int32_t last, DizCharRecogSessionHandle session,
                                                   DizRecogLayerInfo::AdditionalInfo* info, double parameter);
// Maps a network output vector onto the cell as recognition does, keeping negative maxima.
int DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(DizOcrCell* cell, const DizFeaturesVector* outputs,
                                                           DizCharRecogSessionHandle session);
// Releases the values and zeroes both fields; 0, -1 for a null record.
int DizCharRecogFreeFeaturesVector(DizFeaturesVector* vector);
// One record per network layer: kind, input and output sizes, the layer's own shape view.
int DizCharRecogSessionGetLayersInfo(DizRecogLayersInfo* out, DizCharRecogSessionHandle session);
// Releases the layer records and zeroes both fields; 0, -1 for a null record.
int DizCharRecogFreeLayersInfo(DizRecogLayersInfo* info);

#endif  // NYRRECTXT_DIZCHARRECOG_H

// The recogniser's flat interface on small generated models whose outputs are their biases: the
// output alphabet and its variants, creation's refusals, cells, sessions and handles, and bad
// input answered with the specified status and nothing written.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/abstract_layer.h"
#include "recognizer_support.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;
using rec_test::MarkedCell;
using rec_test::Recogniser;
using rec_test::TextureImage;
using rec_test::Untouched;
using Rect = qx::rect2<int>;
using Extractor = pb::Recognizer_FeatureExtractor;

// One feature per grid cell, so BiasModel's layer takes 4 * 2 = 8 inputs unless a test asks for
// another number to make the model misfit.
constexpr int kGridX = 4, kGridY = 2, kGridFeatures = kGridX * kGridY;

// GreyValue on a 4 x 2 grid, then one fully connected layer of zero weights: the outputs are the
// biases whatever the image.
ModelMessage BiasModel(const std::string& pins, const std::vector<float>& outputs, int inputs = kGridFeatures) {
  // One bias per output. The weights are a full n x inputs block of zeros, so no feature can shift
  // an output away from its bias.
  const int n = static_cast<int>(outputs.size());
  return ModelMessage(Extractor::GreyValue, kGridX, kGridY, pins)
      .Presmoothing(0.0f, 0.0f)
      .Add(LayerMessage("fc", LayerProto::FullyConnected)
               .FloatWeights(n, inputs, std::vector<float>(static_cast<size_t>(n) * inputs, 0.0f))
               .Bias(outputs));
}

// A bound recogniser of the model: the image is 8 x 4, the region all of it.
struct BoundRecogniser {
  // The constructor uses EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. The session is therefore tested for null before the binding, and a
  // model that was refused shows up as a failed status.
  explicit BoundRecogniser(const ModelMessage& model) : recogniser(model) {
    EXPECT_EQ(recogniser.status(), 0);
    if (recogniser.session() != nullptr) {
      EXPECT_EQ(DizCharRecogSessionBindImage(recogniser.session(), image.get()), 0);
    }
  }
  DizCharRecogSessionHandle session() const { return recogniser.session(); }

  // Declared before the recogniser, so it is destroyed after it: the bound pixels outlive the
  // recogniser that was given them.
  TextureImage image{8, 4, 1};
  Recogniser recogniser;
  const Rect region{0, 0, 8, 4};
};

// Gives only the status of creation. An engine that was made is destroyed again at once, which
// must succeed because no session was opened on it.
int Create(const ModelMessage& model) {
  CharacterRecognitionEngine* engine = nullptr;
  const std::string bytes = model.Bytes();
  const int status = DizCharRecogCreateFromProtobuf(&engine, bytes.data(), static_cast<int32_t>(bytes.size()));
  if (engine != nullptr) {
    EXPECT_EQ(DizCharRecogDestroy(&engine), 0);
  }
  return status;
}

// ---- Alphabet and variants -------------------------------------------------------------------

TEST(RecognizerAlphabet, RepeatedPinsFeedOneVariantWithTheirMaximum) {
  // Pins and outputs pair up by position: '0' has outputs 0 and 2, so max(0.1, 0.4) = 0.4, and '1'
  // has outputs 1 and 3, so max(0.7, 0.2) = 0.7. The maximum comes once from the later and once
  // from the earlier pin, so neither "first wins" nor "last wins" would pass.
  BoundRecogniser r(BiasModel("0101", {0.1f, 0.7f, 0.4f, 0.2f}));
  ASSERT_EQ(DizCharRecogSessionGetVariantCount(r.session()), 2);
  // The cell's count has to equal the variant count, 2, and not the number of pins, 4; any other
  // count is refused.
  DizOcrCell cell = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), 0);
  EXPECT_EQ(cell.variants[0].character, '0');
  // The confidence is a widened float. The double literal 0.4 is a different number, so the
  // expected value is widened from 0.4f as well.
  EXPECT_EQ(cell.variants[0].confidence, static_cast<double>(0.4f));
  EXPECT_EQ(cell.variants[1].character, '1');
  EXPECT_EQ(cell.variants[1].confidence, static_cast<double>(0.7f));
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

TEST(RecognizerAlphabet, NegativeOutputsAreZeroInRecognitionAndKeptInInterpretation) {
  // The maxima are max(-0.5, -2) = -0.5 for '0' and max(-0.25, -1) = -0.25 for '1'. With only
  // negative outputs, a maximum that started from 0 would show in the interpretation as 0.
  const std::vector<float> outputs = {-0.5f, -0.25f, -2.0f, -1.0f};
  BoundRecogniser r(BiasModel("0101", outputs));
  DizOcrCell cell = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), 0);
  EXPECT_EQ(cell.variants[0].confidence, 0.0);
  EXPECT_EQ(cell.variants[1].confidence, 0.0);
  std::vector<float> values = outputs;
  // The vector only points at the floats of values, which must stay alive during the call. Its
  // count is that of the outputs, 4, while the cell has 2 variants.
  const DizFeaturesVector vector{values.data(), 4};
  // The cell that recognition filled with zeros is used again, so the negative confidences read
  // below can only come from this call.
  ASSERT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &vector, r.session()), 0);
  EXPECT_EQ(cell.variants[0].character, '0');
  EXPECT_EQ(cell.variants[0].confidence, -0.5);
  EXPECT_EQ(cell.variants[1].character, '1');
  EXPECT_EQ(cell.variants[1].confidence, -0.25);
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

TEST(RecognizerAlphabet, APinAboveTheBasicPlaneIsTwoSurrogates) {
  // One pin of four UTF-8 bytes needs two outputs, because outputs are counted in UTF-16 units.
  BoundRecogniser r(BiasModel("\xF0\x9F\x98\x80", {0.25f, 0.5f}));  // U+1F600
  ASSERT_EQ(DizCharRecogSessionGetVariantCount(r.session()), 2);
  // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, give 0xD800 + 0x3D = 0xD83D, and its
  // lower ten bits, 0x200, give 0xDC00 + 0x200 = 0xDE00.
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 0), 0xD83D);
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 1), 0xDE00);
  DizOcrCell cell = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), 0);
  EXPECT_EQ(cell.variants[0].character, 0xD83D);
  EXPECT_EQ(cell.variants[1].character, 0xDE00);
  EXPECT_EQ(cell.variants[1].confidence, 0.5);
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

TEST(RecognizerAlphabet, OutputCharacterLimits) {
  // Three pins but two variants, as both 'A' pins feed the same one. Pin and variant numbers
  // therefore part from index 1 on.
  BoundRecogniser r(BiasModel("AAB", {0.0f, 0.0f, 0.0f}));
  ASSERT_EQ(DizCharRecogSessionGetVariantCount(r.session()), 2);
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 0), 'A');
  // The character of output pin 1, not of variant 1.
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 1), 'A');
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 2), -1);
  // -1 cannot be mistaken for a character: a UTF-16 unit lies in 0 .. 65535.
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), -1), -1);
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), INT32_MAX), -1);
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(nullptr, 0), -1);
}

TEST(RecognizerAlphabet, InvalidUtf8IsRefused) {
  struct Case {
    const char* name;
    std::string pins;
  };
  // The literals are split before "a" because a hex escape takes every hex digit that follows, and
  // 'a' is one. C0 AF would decode to 0x2F, which fits in one byte; C3 needs a continuation byte
  // and gets 'a'; ED A0 80 would be U+D800; F4 90 80 80 would be U+110000; E2 82 lacks its third
  // byte.
  const Case cases[] = {
      {"overlong solidus C0 AF", "\xC0\xAF"},
      {"bad lead byte", "\xFF" "a"},
      {"lone continuation byte", "\x80" "a"},
      {"missing continuation", "\xC3" "a"},
      {"surrogate code point", "\xED\xA0\x80" "a"},
      {"above U+10FFFF", "\xF4\x90\x80\x80" "a"},
      {"cut off by the end", "a\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text itself must be what is refused. A number of pins that differs from the number of
    // outputs does not stop creation, as EmptyPinsGiveNoVariants shows.
    EXPECT_EQ(Create(BiasModel(c.pins, {0.0f, 0.0f})), -1);
  }
  // The same models with valid pins are accepted.
  EXPECT_EQ(Create(BiasModel("\xC3\xA9\xE2\x82\xAC", {0.0f, 0.0f})), 0);
}

TEST(RecognizerAlphabet, EmptyPinsGiveNoVariants) {
  // A network with outputs but no pins is built; every recognition then finds the output count
  // wrong.
  BoundRecogniser r(BiasModel("", {0.5f}));
  // An empty alphabet is a valid answer of 0; -1 is what a null session gets.
  EXPECT_EQ(DizCharRecogSessionGetVariantCount(r.session()), 0);
  // AllocateDizOcrCell refuses a count of 0, so the empty cell is made by hand. Its count equals
  // the variant count, which leaves the network's one output as the mismatch.
  DizOcrCell cell{};
  EXPECT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), -1);
  EXPECT_EQ(DizCharRecogSessionGetOutputCharacter(r.session(), 0), -1);
}

// ---- Creation --------------------------------------------------------------------------------

TEST(RecognizerCreate, ModelsThatDoNotFitAreRefused) {
  // Each altered model starts from one that fits and differs from it in a single point, so the
  // refusal can be traced to that point.
  ModelMessage plus_h = BiasModel("01", {0.0f, 0.0f});
  plus_h.mutable_message().mutable_featureextractor()->set_type(Extractor::GreyValuePlusH);
  ModelMessage no_extractor_fields = BiasModel("01", {0.0f, 0.0f});
  // Clearing the field makes it absent, which is not the same as 0: BiasModel sets the
  // presmoothing to 0 explicitly and is accepted.
  no_extractor_fields.mutable_message().mutable_featureextractor()->clear_presmoothingsigmax();
  // 64 x 8 x 1 features against 513 network inputs.
  const auto wide = [] {
    // The layer wants one input more than the 64 * 8 = 512 features. One additional input at layer
    // 0 closes the gap, 512 + 1 = 513; at layer 1 it comes too late for this layer, and two of
    // them make 514.
    return ModelMessage(Extractor::GreyValue, 64, 8, "01")
        .Presmoothing(0.0f, 0.0f)
        .Add(LayerMessage("fc", LayerProto::FullyConnected)
                 .FloatWeights(2, 513, std::vector<float>(2 * 513, 0.0f))
                 .Bias({0.0f, 0.0f}));
  };
  struct Case {
    const char* name;
    ModelMessage model;
    // -1 is the interface's own refusal, while -4 is a code of the network that creation passes on
    // unchanged.
    int status;
  };
  const Case cases[] = {
      {"fitting model", BiasModel("01", {0.0f, 0.0f}), 0},
      {"GreyValuePlusH has no feature engine", plus_h, -1},
      {"extractor without a parameter its engine needs", no_extractor_fields, -1},
      {"512 features, 513 inputs", wide(), -1},
      {"one extra input at layer 0", wide().AdditionalInputs(1, 0), 0},
      {"one extra input at layer 1", wide().AdditionalInputs(1, 1), -1},
      {"two extra inputs at layer 0", wide().AdditionalInputs(2, 0), -1},
      {"features 8, inputs 9", BiasModel("01", {0.0f, 0.0f}, kGridFeatures + 1), -1},
      {"no layers: the network's own code", ModelMessage(Extractor::GreyValue, 4, 2, "01").Presmoothing(0, 0), -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Create(c.model), c.status);
  }
}

TEST(RecognizerCreate, BadBytesAndArgumentsLeaveTheHandle) {
  // The cases below keep bare pointers into this string and into no_pins, so both must live,
  // unmodified, until the loop has ended.
  const std::string good = BiasModel("01", {0.0f, 0.0f}).Bytes();
  pb::Recognizer without_pins = BiasModel("01", {0.0f, 0.0f}).message();
  without_pins.clear_outputpins();
  // The partial form is needed because a required field is missing; the ordinary serialisation
  // insists on a complete message.
  const std::string no_pins = without_pins.SerializePartialAsString();
  struct Case {
    const char* name;
    bool null_out;
    const void* data;
    int32_t size;
  };
  // The INT32_MAX case must be refused from the size alone, since the buffer is far shorter than
  // that. The sizes 0 and size - 3 are honest lengths whose content does not make a complete
  // message.
  const Case cases[] = {
      {"null output", true, good.data(), static_cast<int32_t>(good.size())},
      {"null data", false, nullptr, 4},
      {"negative size", false, good.data(), -1},
      {"size whose limit size + 1 overflows", false, good.data(), INT32_MAX},
      {"no bytes", false, good.data(), 0},
      {"cut short", false, good.data(), static_cast<int32_t>(good.size()) - 3},
      {"without the required OutputPins", false, no_pins.data(), static_cast<int32_t>(no_pins.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address of the case is only a recognisable non-null value and is never dereferenced. A
    // call that cleared or replaced the handle on failure would be noticed.
    auto* const sentinel = reinterpret_cast<CharacterRecognitionEngine*>(const_cast<Case*>(&c));
    CharacterRecognitionEngine* engine = sentinel;
    EXPECT_EQ(DizCharRecogCreateFromProtobuf(c.null_out ? nullptr : &engine, c.data, c.size), -1);
    EXPECT_EQ(engine, sentinel);
  }
}

// ---- Cells, sessions and handles -------------------------------------------------------------

TEST(RecognizerCells, AllocationAndRelease) {
  // The cell's own address marks the pointer. The successful allocation further down replaces it,
  // so allocation neither frees nor refuses a pointer it finds in the record; a caller has to
  // release an old array first.
  DizOcrCell cell{reinterpret_cast<DizOcrVariant*>(&cell), 5};
  for (const int count : {0, -1, INT32_MIN}) {
    EXPECT_EQ(AllocateDizOcrCell(&cell, count), -1);
    EXPECT_EQ(cell.variants, reinterpret_cast<DizOcrVariant*>(&cell));
    EXPECT_EQ(cell.count, 5);
  }
  EXPECT_EQ(AllocateDizOcrCell(nullptr, 2), -1);
  ASSERT_EQ(AllocateDizOcrCell(&cell, 3), 0);
  EXPECT_EQ(cell.count, 3);
  // A new cell starts with zeroed variants, so it can be read before any recognition has filled
  // it.
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(cell.variants[v].character, 0);
    EXPECT_EQ(cell.variants[v].confidence, 0.0);
  }
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  EXPECT_EQ(cell.variants, nullptr);
  // Release clears the pointer and leaves the count. Whether a cell holds an array therefore has
  // to be read from the pointer.
  EXPECT_EQ(cell.count, 3);
  // A second release frees nothing; a recognition into the released cell is refused.
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  EXPECT_EQ(FreeDizOcrCell(nullptr), -1);
}

TEST(RecognizerCells, ACellOfTheWrongCountIsRefusedUntouched) {
  BoundRecogniser r(BiasModel("01", {0.25f, 0.5f}));
  // One below and one above the variant count of 2: a larger cell is not filled in part but
  // refused just like a smaller one.
  for (const int count : {1, 3}) {
    DizOcrCell cell = MarkedCell(count);
    EXPECT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), -1);
    EXPECT_TRUE(Untouched(cell));
    // The vector has the right number of outputs, so the cell's count is the only reason left for
    // the refusal.
    std::vector<float> values = {1.0f, 2.0f};
    const DizFeaturesVector vector{values.data(), 2};
    EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &vector, r.session()), -1);
    EXPECT_TRUE(Untouched(cell));
    EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  }
  // The count is still the right 2 after the release, so this refusal rests on the null pointer.
  DizOcrCell released = MarkedCell(2);
  EXPECT_EQ(FreeDizOcrCell(&released), 0);
  EXPECT_EQ(DizCharRecogSessionRecognize(&released, r.region, r.session()), -1);
}

TEST(RecognizerHandles, DestroyOrderAndNullHandles) {
  // A second live engine, needed at the end for a session request whose only fault is the null
  // output. Its address also serves as a marker there.
  Recogniser owner(BiasModel("01", {0.0f, 0.0f}));
  CharacterRecognitionEngine* engine = nullptr;
  const std::string bytes = BiasModel("01", {0.0f, 0.0f}).Bytes();
  ASSERT_EQ(DizCharRecogCreateFromProtobuf(&engine, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  DizCharRecogSessionHandle first = nullptr, second = nullptr;
  ASSERT_EQ(DizCharRecogCreateSession(engine, &first), 0);
  ASSERT_EQ(DizCharRecogCreateSession(engine, &second), 0);
  EXPECT_NE(first, second);
  // Sessions hold a pointer to their engine: it stays while any is open.
  CharacterRecognitionEngine* const held = engine;
  // A refused destroy changes nothing: the handle stays and the engine goes on serving both
  // sessions.
  EXPECT_EQ(DizCharRecogDestroy(&engine), -1);
  EXPECT_EQ(engine, held);
  EXPECT_EQ(DizCharRecogSessionDestroy(&first), 0);
  EXPECT_EQ(first, nullptr);
  // The first destroy nulled the handle, so this one sees null and answers -1. Cells differ here,
  // as their second release returns 0.
  EXPECT_EQ(DizCharRecogSessionDestroy(&first), -1);
  // Closing one of two sessions is not enough; the engine can go only after the last one.
  EXPECT_EQ(DizCharRecogDestroy(&engine), -1);
  EXPECT_EQ(DizCharRecogSessionDestroy(&second), 0);
  EXPECT_EQ(DizCharRecogDestroy(&engine), 0);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(DizCharRecogDestroy(&engine), -1);
  EXPECT_EQ(DizCharRecogDestroy(nullptr), -1);
  EXPECT_EQ(DizCharRecogSessionDestroy(nullptr), -1);
  DizCharRecogSessionHandle untouched = reinterpret_cast<DizCharRecogSessionHandle>(&owner);
  EXPECT_EQ(DizCharRecogCreateSession(nullptr, &untouched), -1);
  EXPECT_EQ(untouched, reinterpret_cast<DizCharRecogSessionHandle>(&owner));
  EXPECT_EQ(DizCharRecogCreateSession(owner.engine(), nullptr), -1);
}

TEST(RecognizerHandles, NullArgumentsWriteNothing) {
  BoundRecogniser r(BiasModel("01", {0.25f, 0.5f}));
  const DizCharRecogSessionHandle s = r.session();
  const Rect region = r.region;
  // Recognisable values, so that a refused call that wrote any part of the rectangle would show.
  Rect out{1, 2, 3, 4};
  EXPECT_EQ(DizCharRecogSessionGetVariantCount(nullptr), -1);
  EXPECT_EQ(DizCharRecogSessionGetMinimalBindingRegion(nullptr, &region, &out), -1);
  EXPECT_EQ(DizCharRecogSessionGetMinimalBindingRegion(s, nullptr, &out), -1);
  EXPECT_EQ(DizCharRecogSessionGetMinimalBindingRegion(s, &region, nullptr), -1);
  EXPECT_EQ(out, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(DizCharRecogSessionBindImage(nullptr, r.image.get()), -1);
  EXPECT_EQ(DizCharRecogSessionBindImage(s, nullptr), -1);
  // A copy of the image record. Clearing its pointer leaves the bound image's own record as it
  // was.
  DizImg no_pixels = *r.image.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(DizCharRecogSessionBindImage(s, &no_pixels), -1);

  DizOcrCell cell = MarkedCell(2);
  EXPECT_EQ(DizCharRecogSessionRecognize(nullptr, region, s), -1);
  EXPECT_EQ(DizCharRecogSessionRecognize(&cell, region, nullptr), -1);
  EXPECT_TRUE(Untouched(cell));

  std::vector<float> values = {1.0f, 2.0f};
  // A valid vector for this model of two outputs, so each interpretation below has one bad
  // argument at a time.
  const DizFeaturesVector two{values.data(), 2};
  const DizFeaturesVector no_values{nullptr, 2};
  EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(nullptr, &two, s), -1);
  EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, nullptr, s), -1);
  EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &no_values, s), -1);
  EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &two, nullptr), -1);
  // Claims three values where two exist. It has to be refused by its count before any value is
  // read.
  const DizFeaturesVector three{values.data(), 3};
  EXPECT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &three, s), -1);
  EXPECT_TRUE(Untouched(cell));
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);

  // An output record must arrive empty. One that already points somewhere is refused, because
  // overwriting the pointer would lose the array it holds. The float lives on the stack, so the
  // record must never be given to the library's free call.
  float held = 9.0f;
  DizFeaturesVector full{&held, 1};
  DizFeaturesVector empty{};
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(nullptr, &region, s), -1);
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&empty, nullptr, s), -1);
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&empty, &region, nullptr), -1);
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&full, &region, s), -1);
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&empty, &two, 0, 0, nullptr, nullptr, 0.0), -1);
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(nullptr, &two, 0, 0, s, nullptr, 0.0), -1);
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&empty, nullptr, 0, 0, s, nullptr, 0.0), -1);
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&full, &two, 0, 0, s, nullptr, 0.0), -1);
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&empty, &no_values, 0, 0, s, nullptr, 0.0), -1);
  EXPECT_EQ(empty.values, nullptr);
  EXPECT_EQ(full.values, &held);

  DizRecogLayersInfo layers{};
  // The same rule for the layer records: a non-null pointer marks the record as occupied.
  DizRecogLayersInfo holding{reinterpret_cast<DizRecogLayerInfo*>(&held), 1};
  EXPECT_EQ(DizCharRecogSessionGetLayersInfo(nullptr, s), -1);
  EXPECT_EQ(DizCharRecogSessionGetLayersInfo(&layers, nullptr), -1);
  EXPECT_EQ(DizCharRecogSessionGetLayersInfo(&holding, s), -1);
  EXPECT_EQ(layers.layers, nullptr);
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(nullptr), -1);
  EXPECT_EQ(DizCharRecogFreeLayersInfo(nullptr), -1);
}

TEST(RecognizerRegions, RegionsOutsideTheImageAndUnboundSessionsWriteNothing) {
  BoundRecogniser r(BiasModel("01", {0.25f, 0.5f}));
  // In turn: starting left of the image, ending at column 9 of 8, one row too many, no width, and
  // an origin where x + width overflows int, which a check by plain addition would get wrong.
  const Rect regions[] = {{-1, 0, 8, 4}, {1, 0, 8, 4}, {0, 0, 8, 5}, {0, 0, 0, 4}, {INT_MAX, INT_MAX, 8, 4}};
  for (const Rect& region : regions) {
    SCOPED_TRACE(testing::Message() << region.x << "," << region.y << " " << region.width << "x" << region.height);
    DizOcrCell cell = MarkedCell(2);
    // Only a negative status is asked for here; the exact code is left open for regions.
    EXPECT_LT(DizCharRecogSessionRecognize(&cell, region, r.session()), 0);
    EXPECT_TRUE(Untouched(cell));
    // The record must stay empty after the refusal, so there is nothing to free in this loop.
    DizFeaturesVector features{};
    EXPECT_LT(DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, r.session()), 0);
    EXPECT_EQ(features.values, nullptr);
    EXPECT_EQ(features.count, 0);
    EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  }
  // A session that never bound an image answers through its feature session: -1.
  Recogniser unbound(BiasModel("01", {0.25f, 0.5f}));
  // One cell serves the three refusals that follow. Its marks must survive all of them.
  DizOcrCell cell = MarkedCell(2);
  EXPECT_EQ(DizCharRecogSessionRecognize(&cell, r.region, unbound.session()), -1);
  EXPECT_TRUE(Untouched(cell));
  // A failed binding unbinds the session: a 16-bit image is not a feature engine's input.
  std::vector<int16_t> pixels(32, 1);
  DizImg wrong{};
  // The buffer has exactly the 8 * 4 = 32 values the record describes, so the pixel type is the
  // only thing wrong with the image.
  ASSERT_EQ(WrapSolidBufferWithDizImage(&wrong, pixels.data(), 8, 4, 1, TYP_INT16), 0);
  EXPECT_EQ(DizCharRecogSessionBindImage(r.session(), &wrong), -1);
  // The region fits the image bound before, so a session that had kept its old binding would
  // succeed here.
  EXPECT_EQ(DizCharRecogSessionRecognize(&cell, r.region, r.session()), -1);
  EXPECT_TRUE(Untouched(cell));
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

}  // namespace

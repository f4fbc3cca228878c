// The JSON text of a bidirectional LSTM layer chosen by the fuzz input: two directions from the
// test model builder, then now and then a key missing or renamed, a value of another JSON type, a
// matrix text with other counts, unknown keys nested down to the reader's depth limit (and one
// level beyond), or the text cut short.
#ifndef NYRRECTXT_FUZZ_BLSTM_RECIPE_H
#define NYRRECTXT_FUZZ_BLSTM_RECIPE_H

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "model_builder.h"

namespace nn_fuzz {

inline nn_test::DirectionTable DirectionFromRecipe(FuzzedDataProvider& in, const char* name, int steps, int inputs) {
  const auto values = [&](int count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (float& x : v) x = static_cast<float>(in.ConsumeIntegralInRange(-64, 64)) / 32.0f;
    return v;
  };
  static constexpr const char* kWords[] = {"sigmoid", "tanh", "identity"};
  nn_test::DirectionTable d;
  d.name = name;
  d.sequence_length = steps;
  d.num_inputs = inputs;
  d.num_units = in.ConsumeIntegralInRange(0, 5);
  d.backwards = in.ConsumeBool();
  const bool peephole = in.ConsumeBool();
  for (nn_test::GateTable* g : {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate}) {
    g->inputs = inputs;
    g->units = d.num_units;
    g->w_in = values(inputs * d.num_units);
    g->w_hid = values(d.num_units * d.num_units);
    g->b = values(d.num_units);
    if (peephole) g->w_cell = values(d.num_units);
    g->nonlinearity = in.PickValueInArray(kWords);
  }
  d.cell_init = values(d.num_units);
  d.hid_init = values(d.num_units);
  d.nonlinearity_out = in.PickValueInArray(kWords);
  return d;
}

// Replaces the first occurrence of `from` after a position the input picks.
inline void ReplaceOne(FuzzedDataProvider& in, std::string& text, const std::string& from, const std::string& to) {
  const size_t start = in.ConsumeIntegralInRange<size_t>(0, text.size());
  size_t at = text.find(from, start);
  if (at == std::string::npos) at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

inline std::string BlstmJsonFromRecipe(FuzzedDataProvider& in, int inputs) {
  const int steps = in.ConsumeIntegralInRange(0, 6);
  const nn_test::DirectionTable forward = DirectionFromRecipe(in, "f", steps, inputs);
  const nn_test::DirectionTable backward = DirectionFromRecipe(in, "b", in.ConsumeBool() ? steps : in.ConsumeIntegralInRange(0, 6),
                                                               in.ConsumeBool() ? inputs : in.ConsumeIntegralInRange(0, 6));
  std::string json = nn_test::BlstmJson(forward, backward);
  static constexpr const char* kKeys[] = {
      "\"lstm_forward\"", "\"lstm_backward\"", "\"name\"",    "\"sequence_length\"", "\"num_inputs\"",
      "\"num_units\"",    "\"backwards\"",     "\"in_gate\"", "\"forget_gate\"",     "\"cell_gate\"",
      "\"out_gate\"",     "\"cell_init\"",     "\"hid_init\"", "\"nonlinearity_out\"", "\"w_in\"",
      "\"w_hid\"",        "\"b\"",             "\"w_cell\"",   "\"nonlinearity\""};
  static constexpr const char* kValues[] = {"1.5", "\"3\"", "null", "true", "[]", "{}", "-1", "4294967296",
                                            "16777217", "\"x\"", "\"Tanh\""};
  const int mutations = in.ConsumeIntegralInRange(0, 3);
  for (int m = 0; m < mutations; ++m) {
    const std::string key = in.PickValueInArray(kKeys);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:  // the key missing
        ReplaceOne(in, json, key + ":", "\"unknown\":");
        break;
      case 1:  // a value of another type: the key's old value stays as an unknown member
        ReplaceOne(in, json, key + ":", key + ": " + in.PickValueInArray(kValues) + ", \"old\":");
        break;
      case 2: {  // other counts at the head of a matrix text
        const std::string counts = std::to_string(in.ConsumeIntegralInRange(-2, 7)) + " " +
                                   std::to_string(in.ConsumeIntegralInRange(-2, 7)) + " ";
        ReplaceOne(in, json, key + ": \"", key + ": \"" + counts);
        break;
      }
      case 3: {  // unknown keys nested down to the reader's limit, or one level beyond
        const size_t depth = qx::yajl::Parser::kMaxNestingDepth - 2 + in.ConsumeIntegralInRange<size_t>(0, 2);
        ReplaceOne(in, json, key + ":", "\"deep\": " + std::string(depth, '[') + std::string(depth, ']') + ", " + key + ":");
        break;
      }
      case 4:  // the text cut short
        json.resize(in.ConsumeIntegralInRange<size_t>(0, json.size()));
        break;
      default:  // a trailing blank in a matrix text
        ReplaceOne(in, json, "\", \"", " \", \"");
        break;
    }
  }
  return json;
}

}  // namespace nn_fuzz

#endif  // NYRRECTXT_FUZZ_BLSTM_RECIPE_H

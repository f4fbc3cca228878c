// Recurrent layers for the tests: random direction tables, bidirectional layers of every numeric
// type behind one runtime table (so that tests take the type as data), and their runs.
#ifndef NYRRECTXT_TEST_LSTM_SUPPORT_H
#define NYRRECTXT_TEST_LSTM_SUPPORT_H

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/abstract_layer.h"

namespace nn_test {

struct DirectionShape {
  int sequence_length, num_inputs, num_units;
  bool backwards = false;
  bool peephole = false;
};

// Weights uniform in [-weight, weight], initial states in [-state, state]; gates sigmoid, the
// cell gate and the output tanh.
inline DirectionTable RandomDirection(const std::string& name, const DirectionShape& s, unsigned seed,
                                      float weight = 0.5f, float state = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const auto values = [&](int count, float range) {
    std::vector<float> v(static_cast<size_t>(count));
    for (float& x : v) x = u(rng) * range;
    return v;
  };
  DirectionTable d;
  d.name = name;
  d.sequence_length = s.sequence_length;
  d.num_inputs = s.num_inputs;
  d.num_units = s.num_units;
  d.backwards = s.backwards;
  for (GateTable* g : {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate}) {
    g->inputs = s.num_inputs;
    g->units = s.num_units;
    g->w_in = values(s.num_inputs * s.num_units, weight);
    g->w_hid = values(s.num_units * s.num_units, weight);
    g->b = values(s.num_units, weight);
    if (s.peephole) g->w_cell = values(s.num_units, weight);
  }
  d.cell_gate.nonlinearity = "tanh";
  d.cell_init = values(s.num_units, state);
  d.hid_init = values(s.num_units, state);
  return d;
}

inline std::vector<float> RandomInput(int count, unsigned seed, float range = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-range, range);
  std::vector<float> v(static_cast<size_t>(count));
  for (float& x : v) x = u(rng);
  return v;
}

// Numeric types by name: "float", "Fixed16<7>" .. "Fixed16<11>", "fixed8_32".
std::unique_ptr<Perceptron::AbstractLayer> MakeBidirectional(const std::string& type);
// Fraction bits of a Fixed16 type name, 0 for the others.
int FractionBits(const std::string& type);

// A bidirectional layer run on float values: the input converted to the type (Fixed16 by
// FromFloat), the output converted back. Returns the status; `out` holds the outW x outH joined
// values, or stays empty when the run fails.
int RunBidirectional(const Perceptron::AbstractLayer& layer, const std::string& type, const std::vector<float>& input,
                     std::vector<float>& out);

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_LSTM_SUPPORT_H

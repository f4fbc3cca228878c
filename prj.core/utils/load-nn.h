// The model loader of the neural recognisers: a model file read whole and built into a recogniser
// engine (nyrrectxt/dizcharrecog.h).
#pragma once

#include <string>

class CharacterRecognitionEngine;

// true with *out set to a new engine; false after one ERROR record under the logger "utils_nn":
// "Can't open for reading: <path>" for a file that cannot be opened or read whole (or that is too
// large for a model), "Can't create recognizer from <path> (ret <code>)" when the engine cannot be
// built from its bytes. *out is untouched on failure.
bool load_nn_from_pb(CharacterRecognitionEngine** out, const std::string& path);

#!/usr/bin/python3
# Writes the shield-like recogniser model with python3's protobuf, independently of the C++ model
# builder: the schema compiled by protoc for Python, the weights from the same formula.
#   shield_model.py <protoc> <recognizer.proto> <output file>
# Exits with 77 when python3 has no protobuf module.
import os
import subprocess
import sys
import tempfile

try:
    import google.protobuf  # noqa: F401
except ImportError:
    sys.exit(77)


def weight(output, index):
    magnitude = (index * 37 + 11 * output) % 64 - 31.5
    return (magnitude if output == 0 else -magnitude) / 1024.0


def main():
    protoc, proto, out = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as generated:
        subprocess.run([protoc, "--proto_path=" + os.path.dirname(proto), "--python_out=" + generated,
                        os.path.basename(proto)], check=True)
        sys.path.insert(0, generated)
        import recognizer_pb2 as pb

        model = pb.Recognizer()
        extractor = model.featureextractor
        extractor.type = pb.Recognizer.FeatureExtractor.GreyValue
        extractor.gridsizex = 64
        extractor.gridsizey = 8
        extractor.presmoothingsigmax = 1.0
        extractor.presmoothingsigmay = 0.4
        model.featurevectorization = pb.Recognizer.DEINTERLEAVED
        model.outputpins = "01"
        layer = pb.Recognizer.NeuralNetworkLayer
        dense = model.layers.add()
        dense.name = "fc"
        dense.type = layer.FullyConnected
        dense.weightsshape.width = 512
        dense.weightsshape.height = 2
        dense.weights.extend(weight(o, k) for o in range(2) for k in range(512))
        dense.bias.extend([0.125, -0.25])
        softmax = model.layers.add()
        softmax.name = "softmax"
        softmax.type = layer.Neuron
        softmax.function = layer.SOFTMAX
        with open(out, "wb") as f:
            f.write(model.SerializeToString())


main()

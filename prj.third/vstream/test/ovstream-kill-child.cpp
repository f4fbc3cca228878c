// Pushes k lane frames into a video, says how many on standard output and waits to be killed:
//   ovstream-kill-child FILE K SEED
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ovstream-frames.h"
#include "vstream/ovstream.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int frames = std::atoi(argv[2]);
  ovstream_test::CodedFrames source(160, 96, frames + 1, std::strtoull(argv[3], nullptr, 10));
  try {
    OVStream stream(argv[1], source.frame(0), OVSettings{1000000, 25});
    for (int k = 0; k < frames; ++k) stream.pushFrame(source.frame(k));
    std::printf("pushed %d\n", frames);
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const VStreamException& e) {
    std::printf("failed %s\n", e.message.c_str());
    return 1;
  }
}

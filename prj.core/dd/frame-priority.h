// The threads that take and deliver a camera's frames run above ordinary work where the system
// lets them: other work on the same processors then gets what the frames leave, and a camera
// drops no frame to it. Lowering a nice value needs the right to (root or CAP_SYS_NICE); without
// it the frames run at the program's priority, which is said once a process (INFO, logger "dd").
// The work the frames hand off (the exit worker, the shield's offset search, the camera stand-in's
// decoder) sets a priority of its own, below the program's, and is not lifted with them.
#pragma once

namespace dd {

inline constexpr int kFrameThreadNice = -10;

// Lifts the calling thread to kFrameThreadNice when it ranks below; answers the nice value it had.
int liftFrameThread();

// Gives the calling thread back a nice value that liftFrameThread answered.
void restoreThreadNice(int nice);

}  // namespace dd

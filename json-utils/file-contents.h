// Whole files between disk and strings, a line reader, and the in-memory file paths that the
// image file layer reads.
//
// Status codes: 0 success, -1 null argument, -5 the file cannot be opened, read, written or
// closed. A failed read leaves the caller's data unchanged; a failed write may leave a partial
// file behind.
#pragma once

#include <string>
#include <vector>

namespace qx::utils {

int ReadBinaryFileToMemory(const char* path, std::string& data);
int ReadTextFileToMemory(const char* path, std::string& data);
int WriteBinaryFileToMemory(const char* path, const std::string& data);
int WriteTextFileToMemory(const char* path, const std::string& data);

// One entry per line, empty lines included; a line is cut at its first carriage return; a last
// line without a line feed counts, an end of file right after a line feed adds nothing.
int ReadTextFileToStringVector(const char* path, std::vector<std::string>& lines);

// Writes "mem://<address>.<size>." into buffer (cut to bufferSize - 1 characters, always
// terminated); -1 when bufferSize is not positive or data or buffer is null. The path only
// names the block: the image file layer reads it only while the block is registered with
// RegisterImageMemoryBlock.
int MakePathToFileInMemory(char* buffer, int bufferSize, const char* data, unsigned size);

}  // namespace qx::utils

// The copy of one file, byte for byte, with its errors trapped.
#pragma once

#include <cstdint>
#include <string>

constexpr int16_t kCopyChunkBytes = 32750;

// The chunk size for a copy when the largest block of memory that can be
// had holds largestBlock bytes: kCopyChunkBytes, or that block less 6 bytes,
// or 0 when that leaves fewer than 8.
int16_t ChunkSizeFor(int64_t largestBlock);

// Copies sourceName to destinationName (created or truncated, then written
// and committed to stable storage). Returns 0, or the numbered error of the
// failure; a failed copy leaves no destination file behind.
int16_t CopyOneFile(std::string sourceName, std::string destinationName);

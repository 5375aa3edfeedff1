// The files vq reads: queries, inventories, tokens and resource schemas. Each is a regular file
// or a pipe (so `-f -` and `-f <(...)` work), read whole up to a size cap for its kind.
#pragma once

#include <cstddef>
#include <string>

#include "llx/compiler/compiler.h"
#include "utils/error.h"

namespace vq {

// Size caps per kind of input.
inline constexpr size_t kMaxQueryBytes = size_t{64} << 20;
inline constexpr size_t kMaxInventoryBytes = size_t{64} << 20;
inline constexpr size_t kMaxSchemaBytes = size_t{64} << 20;
inline constexpr size_t kMaxTokenBytes = size_t{64} << 10;

// How long a named pipe may stay without a writer before it is refused.
inline constexpr int kPipeWriterWaitMs = 3000;

// Reads the whole input at `path` ("-": standard input). The error is the reason alone ("Is a
// directory", "larger than 64 KiB", "nobody writes to the pipe", ...), for the caller to say what
// could not be read. Folders are refused, and so are devices and sockets unless given as standard
// input; a named pipe that gets no data and no writer within kPipeWriterWaitMs is refused rather
// than waited on.
utils::Expected<std::string> ReadInput(const std::string& path, size_t maxBytes);

// "64 MiB", "64 KiB": a size cap as the messages write it.
std::string SizeText(size_t bytes);

// The folder of the running vq ("." when it cannot be told).
std::string SelfDir();

// The installed resource schema: fortios.schema.json beside vq (a build tree), else in
// ../share/fortios-provider/ from vq's folder (an installed tree). Empty when neither is there.
std::string DefaultSchemaPath();

// Merges the resource schema (Schema in protobuf JSON) at `path` into `into`, read as ReadInput
// reads: "cannot read schema PATH: REASON" or "cannot parse schema PATH: ...".
utils::Error LoadSchema(const std::string& path, resources::Catalogue& into);

}  // namespace vq

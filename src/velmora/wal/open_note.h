#pragma once

#include <cstdint>
#include <string>

namespace velmora::wal {

// Something opening a log changed in its files, or left out of the graph,
// beyond reading them back: the user is to hear of it (the Python layer
// raises each as a warning once the database is open).
struct OpenNote {
  enum class Kind : uint8_t {
    TailCut,             // the newest log file's torn end was cut off
    MetadataRewritten,   // a damaged checkpoint.meta was written anew
    UncommittedDropped,  // records no commit followed were not replayed
    IndexListDropped,    // a damaged list of lookup indexes was removed unread
    LogEmptied,          // a log file found emptied of the records written to it
  };
  Kind kind = Kind::TailCut;
  std::string path;    // the file concerned
  uint64_t count = 0;  // TailCut: the bytes cut off; UncommittedDropped: the records
  std::string message;
};

}  // namespace velmora::wal

// The program's log: lines of text on standard error ("zelvo: <text>").
// There is no log file. A message below the log's level is dropped; the
// default level (warning) keeps a normal ride quiet. Any thread may write;
// lines never interleave.
#pragma once

#include <functional>
#include <string_view>

namespace yrn {

enum class TyrnLogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

void yrnLog(TyrnLogLevel aLevel, std::string_view aText);

// The least level written (default Warning).
void yrnSetLogLevel(TyrnLogLevel aLevel);
TyrnLogLevel yrnLogLevel();

// Where the lines go instead of standard error (tests); empty: standard
// error. Called under the log's lock.
using TyrnLogSink = std::function<void(TyrnLogLevel aLevel, std::string_view aText)>;
void yrnSetLogSink(TyrnLogSink aSink);

}  // namespace yrn

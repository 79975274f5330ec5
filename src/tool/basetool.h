#pragma once

#include <QStringList>

namespace kelvora {

// Exit statuses of kelvora-base.
enum ExitStatus { exitSuccess = 0, exitFailure = 1, exitUsage = 2 };

// Runs one command of kelvora-base; `arguments` begin with the program's
// name. Writes results to standard output, failures and progress to
// standard error, and returns the exit status.
int runBaseTool(const QStringList& arguments);

} // namespace kelvora

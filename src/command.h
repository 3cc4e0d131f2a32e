// The command words of the tool: dispatch, help and the exit status.
#pragma once

// Runs the handler of the command word processArgs[1].
void OnCommand();

// True when the run's command word may write: the configuration (add, del,
// edit) or certificate files (the get family). Such a run takes the run
// lock before it reads the configuration, so that what it reads is still
// the file when it saves.
bool commandMayWrite();

// The exit status of a command that returned: 0, or 1 when a certificate
// fetch or a reload command failed during the run, `get` was given a word
// it does not know, or status found an entry that is not ok (so cron, timers
// and health checks notice).
int commandExitStatus();

void showHelp();

// The command words of the tool: dispatch, help and the exit status.
#pragma once

// Runs the handler of the command word processArgs[1].
void OnCommand();

// The exit status of a command that returned: 0, or 1 when a certificate
// fetch failed during the run (so cron and timers notice).
int commandExitStatus();

void showHelp();

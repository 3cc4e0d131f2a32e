// The `-s` command: what the server offers.
#pragma once

// `-s list`; any other word after -s is a fatal stop.
void onServerCommand();

// Prints the names the server offers with their host names. Every failure
// is a fatal stop, before anything is printed.
void showServerList();

// The configuration file: where it lives, its default content, loading it
// once at start-up and saving it whole after every change.
#pragma once

#include "models.h"

// The file's path, worked out afresh from the environment on every call:
// TALVEN_CONF_FILE, else the content of the file named by
// TALVEN_CONF_FILE_FILE less one trailing line feed, else "config.yml".
// An unreadable companion file is reported with a log line each time.
std::string getConfigFile();

// A configuration with no server, no key and no entries.
ClientConfig defaultConfig();

// Creates the file with the default content when (and only when) it does
// not exist. Fatal stop on failure.
void InitConfig();

// InitConfig(), then reads and parses the file. Fatal stop on failure.
ClientConfig ReadConfig();

// Saves the whole of clientConfig, replacing the file atomically. Returns
// only on success; fatal stop otherwise.
void WriteConfig();

// The configuration file: where it lives, its default content, loading it
// once at start-up and saving it whole after every change.
#pragma once

#include "models.h"

#include <cstdint>
#include <string>
#include <vector>

// The largest configuration file read: 64 MiB.
constexpr uint64_t kConfigMaxBytes = 64u << 20;

// The file's path, worked out afresh from the environment on every call:
// TALVEN_CONF_FILE, else the content of the file named by
// TALVEN_CONF_FILE_FILE less one trailing line feed, else "config.yml".
// An unreadable companion file is reported with a log line each time.
std::string getConfigFile();
// A file kept beside the configuration file: its path plus `suffix`, the
// name cut to 200 bytes first so that the result stays within the 255-byte
// limit. Found as getConfigFile() finds the path, without its log line.
std::string configSibling(const std::string& suffix);
// The same for the configuration file at `path`.
std::string siblingOf(std::string path, const std::string& suffix);

// The configuration file's path as messages name it: a relative one after
// the working directory it resolves against ("/root/config.yml"), since a
// run from cron starts in a directory nobody thinks of. No log line.
std::string configFileShown();

// Takes the run lock (run_lock.h) on the configuration file's path plus
// ".lock", unless this run has tried already. Fatal stop when it cannot.
void holdConfigLock();

// The renewal window of the loaded configuration in seconds: its
// `staleafter`, checked when it was loaded, or the default.
int64_t configuredStaleAfter();

// `runtimeout` in seconds, checked when it was loaded, or the default.
int64_t configuredRunTimeout();

// `renewbefore`, checked when it was loaded, or the default.
int64_t configuredRenewWindow();

// What makes the configuration file (and the file naming it, when
// TALVEN_CONF_FILE_FILE is used) one that others could change, one text
// per file: a run as root refuses such a file before reading it, any other
// run logs the text and goes on. Empty when only root and the running user
// could change them.
std::vector<std::string> configExposures();
// The refusal of a run as root for one of those texts.
std::string exposureRefusal(const std::string& exposure);

// A configuration with no server, no key and no entries.
ClientConfig defaultConfig();

// Creates the file with the default content when (and only when) it does
// not exist. Fatal stop on failure.
void InitConfig();

// InitConfig(), then reads and parses the file. Fatal stop on failure.
ClientConfig ReadConfig();

// Reads and parses the file at `path` (getConfigFile()) without creating
// it: false, with nothing read, when it does not exist. Fatal stop on any
// other failure.
bool ReadConfigIfPresent(const std::string& path, ClientConfig* out);

// Takes the run lock before the first-run questions save, in a run whose
// command only reads and so read the configuration without it. Another run
// may have saved the file between that read and the lock; then the file is
// read again into clientConfig, so that this run's saves keep the other's
// changes (and ask only what is still missing). Nothing when the lock was
// tried already.
void lockBeforeFirstSave();

// Saves the whole of clientConfig, replacing the file atomically. Returns
// only on success; fatal stop otherwise.
void WriteConfig();

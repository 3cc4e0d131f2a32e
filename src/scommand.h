// The `-s` command: what the server offers.
#pragma once

void onServerCommand();
void showServerList();

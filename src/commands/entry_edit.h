// The commands that keep the entry list: add, del and edit. Each saves the
// whole configuration and shows the list after a change.
#pragma once

void addConf();
void delConf();
void editConf();

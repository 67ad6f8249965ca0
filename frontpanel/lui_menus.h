// The front panel's seven menus: their item texts, counts and the navigation state the button
// task keeps. Item 0 of each menu is its title; an item whose text is "DirectAccess" runs its
// screen as soon as the user steps onto it.
#pragma once

constexpr int LUI_MENUS = 7;
constexpr int LUI_MENU_ITEMS = 15;
constexpr int LUI_TEXT = 41;  // 40 characters and a terminator

// Item i of menu m is the text at m x 615 + i x 41.
extern char LUImenu_array[LUI_MENUS * LUI_MENU_ITEMS * LUI_TEXT];
extern int LUInumber_items[LUI_MENUS];
extern int LUImenu_counter;   // 0 to 6
extern int LUIitem_counter;   // 0 to LUInumber_items[menu] - 1
extern int LUIDirectAccess;   // the current item's screen runs without Yes/Select
extern char LUIvalid_text[LUI_TEXT];  // the current item's text, shown again after a message

constexpr const char* LUI_DIRECT_ACCESS = "DirectAccess";

// The text of item i of menu m (writable: the status screen and the network menu rewrite theirs).
char* LUIMenuItem(int menu, int item);

// Fills every menu from the network, version and board-support texts of this moment, sounds the
// tone and makes the status screen the first screen. Called once, last in the start-up.
void LUISetup();

#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

// The program's own images, drawn once as SVG on one 24 px grid (see foundation/icons/README.md)
// and rendered through Qt's SVG module at the size and device pixel ratio each paint asks for.
// Every plug-in and the shell take them from here by name; this shared library holds the only
// copy. An unknown name gives a null icon (and a null image or the arrow cursor).
//
// Where a standard freedesktop action name fits (exit, close, settings, playback, rows), the
// desktop's icon theme is asked first and our drawing is the fallback. The dark look (for the
// live pane's black toolbar strip) is always ours, since a theme draws for light backgrounds.
//
// UI thread only: icons, pixmaps and cursors are made and painted there.

enum EM_Icons_Look : int {
  ICONS_LOOK_LIGHT = 0,  // dark ink, for the window's ordinary light surfaces
  ICONS_LOOK_DARK = 1,   // light ink, for the live pane's dark toolbar strip
};

// The icon of a name; it draws the disabled mode in its own muted colours.
QIcon Icons_Get(std::string_view name, EM_Icons_Look look = ICONS_LOOK_LIGHT);
// One icon that shows `offName` in the Off state and `onName` in the On state (a checkable
// button shows On while checked).
QIcon Icons_GetToggle(std::string_view offName, std::string_view onName, EM_Icons_Look look = ICONS_LOOK_LIGHT);
// One icon that shows `onName` while `isOn` answers true and `offName` otherwise, asked at each
// paint: a button whose state lives elsewhere (the pane's sound cell) shows it without being
// checkable. The owner of the icon keeps whatever `isOn` reads alive as long as the icon.
QIcon Icons_GetSwitch(std::string_view offName, std::string_view onName, std::function<bool()> isOn,
                      EM_Icons_Look look = ICONS_LOOK_LIGHT);
// The cursor of a name ("cursor-hand-open", "cursor-hand-closed", "cursor-hand-point"), drawn at
// the primary screen's pixel ratio; the arrow cursor for another name.
QCursor Icons_Cursor(std::string_view name);
// The program's window and desktop icon.
QIcon Icons_ProgramIcon();

// Our drawing of a name, `pixels` large (the drawing is centred in a square of the smaller side),
// never the theme's. Null for an unknown name or an empty size.
QImage Icons_Render(std::string_view name, QSize pixels, EM_Icons_Look look = ICONS_LOOK_LIGHT,
                    QIcon::Mode mode = QIcon::Normal);

// Every name Icons_Get knows, in catalogue order.
std::vector<QString> Icons_Names();
// The freedesktop name asked of the theme first; empty when the name is ours alone.
QString Icons_ThemeName(std::string_view name);
// The resource paths of the drawings a name is made of: its drawing, then its badge if any.
std::vector<QString> Icons_Parts(std::string_view name);
// The SVG files of the set as resource paths (":/orla/icons/NAME.svg").
std::vector<QString> Icons_SourceFiles();
// Whether the desktop theme is asked first (on by default). Screenshots and tests of our own
// drawing turn it off.
void Icons_SetDesktopThemeUsed(bool used);

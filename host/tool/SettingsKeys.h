#ifndef VANTRELL_HOST_SETTINGSKEYS_H
#define VANTRELL_HOST_SETTINGSKEYS_H

#include <QString>
#include <QStringList>

namespace host {

// The objects of a settings file whose keys are checked.
enum class SettingsObject { Root, Link, Rs485, Variable };

// The link types a link key belongs to, as a mask.
enum LinkKinds : unsigned {
    SerialKind = 1,
    RtuOverTcpKind = 2,
    ModbusTcpKind = 4,
    AnyKind = SerialKind | RtuOverTcpKind | ModbusTcpKind
};

// One key of a settings file: where it lives, what it takes, its default,
// the command-line option that gives it too, and what it does. The one
// table of keys: the parser knows no other, --help, the manual page and the
// README's reference are written from it.
struct SettingsKey {
    SettingsObject object;
    const char *name;
    unsigned links; // link keys: the link types that have it
    const char *values;
    const char *defaultText; // nullptr: none (required, or nothing by default)
    const char *option;      // nullptr: the file only
    const char *help;
};

// The keys of an object (of a link: of that link type), in the table's order.
QStringList KnownKeys(SettingsObject object, unsigned linkKind = AnyKind);

// What the help of a command-line option says of the settings key it also
// gives: "settings key link.baud: 50..4000000, default 9600"; empty when it
// gives none.
QString KeyNoteOfOption(const QString &option);

// Every key, a paragraph each, for --help and the documents made from it.
QString SettingsReference();

} // namespace host

#endif

#ifndef VANTRELL_HOST_SETTINGS_H
#define VANTRELL_HOST_SETTINGS_H

#include "runtime/HostConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace host {

// Reads the settings and variables from JSON. Every key is checked: an
// unknown key, a wrong type or a value out of range is an error naming the
// key. Relative paths are taken from baseDir (the file's directory). The
// "mqtt" object, the northbound's settings, is handed out as it is (when
// asked for) and checked by the northbound. givenKeys, if asked for, lists
// the keys the file gives: those of the settings object, and those of the
// link as "link.KEY".
bool ParseConfig(const QByteArray &json, const QString &baseDir, HostConfig *config, QString *error,
                 QJsonObject *mqtt = nullptr, QStringList *givenKeys = nullptr);
bool LoadConfig(const QString &path, HostConfig *config, QString *error,
                QJsonObject *mqtt = nullptr, QStringList *givenKeys = nullptr);
// The whole of a settings file; false (with the reason, after the path) for
// one that cannot be read, is not a regular file (a directory, a FIFO, a
// device) or is larger than SettingsFileLimit. Settings of 100,000
// variables take about 10 MiB.
constexpr qint32 SettingsFileLimit = 64 << 20;
bool ReadSettingsFile(const QString &path, QByteArray *contents, QString *error);

// One variable of the "variables" array (also built from --poll); `where`
// leads every message. The defaults (station, base) come from the config.
bool ReadVariable(const QJsonValue &value, const QString &where, const HostConfig &config,
                  VariableConfig *variable, QString *error);

// Settings that do nothing: no variables, a variable's own station in
// single-station mode. One message each.
QStringList SettingsWarnings(const HostConfig &config);

// Checks one variable against the rules that ParseConfig applies: a strict
// address, the count, and that it fits its area. A numbered variable gets its
// area, address text and offset here.
bool CheckVariable(VariableConfig *variable, QString *error);

} // namespace host

#endif

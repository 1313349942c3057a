/*
 * Converts alarm kinds to and from their fixed names, and alarm events to and from one compact
 * JSON object per line, using Qt's JSON classes. Writing stamps the time with its UTC offset.
 * Reading back rejects anything that is not an object with all of these: a known kind, an event of
 * "raised" or "cleared", a valid ISO time and a numeric channel. It then re-encodes the time as a
 * local TDateTime.
 */
#include "alarms/AlarmEvent.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace mirel::rec {

namespace {
// Indexed by the AlarmKind value, so the order here must match the enum's order.
constexpr std::array<const char*, 9> KindNames{"silence",           "one-side-silent", "clipping",
                                               "recording-stopped", "stream-down",     "disk-low",
                                               "input-lost",        "write-failed",    "archive-behind"};
} // namespace

const char* AlarmKindName(AlarmKind kind) {
    // at() throws std::out_of_range for a value outside the table.
    return KindNames.at(static_cast<size_t>(kind));
}

// Exact, case-sensitive match; an unknown name gives nullopt.
std::optional<AlarmKind> AlarmKindFromName(std::string_view name) {
    for (size_t i = 0; i < KindNames.size(); ++i)
        if (name == KindNames[i]) return static_cast<AlarmKind>(i);
    return std::nullopt;
}

std::string AlarmEventJson(const AlarmEvent& e) {
    const QJsonObject o{{"time", QString::fromStdString(IsoWithOffset(e.When))},
                        {"event", e.Raised ? "raised" : "cleared"},
                        {"kind", AlarmKindName(e.Kind)},
                        {"channel", e.Channel},
                        {"text", QString::fromStdString(e.Text)},
                        {"id", QString::fromStdString(e.Id)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<AlarmEvent> AlarmEventFromJson(std::string_view line) {
    QJsonParseError err{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const auto kind = AlarmKindFromName(o.value("kind").toString().toStdString());
    const QString event = o.value("event").toString();
    const QDateTime t = QDateTime::fromString(o.value("time").toString(), Qt::ISODate);
    if (!kind || (event != "raised" && event != "cleared") || !t.isValid() || !o.value("channel").isDouble())
        return std::nullopt;
    AlarmEvent e;
    // The offset written in the line is applied and the time moved to this machine's zone,
    // milliseconds kept.
    const QDateTime local = t.toLocalTime();
    const QDate d = local.date();
    const QTime tm = local.time();
    e.When = EncodeDateTime(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second(), tm.msec());
    e.Raised = event == "raised";
    e.Kind = *kind;
    e.Channel = o.value("channel").toInt();
    // A missing text or id reads as an empty string.
    e.Text = o.value("text").toString().toStdString();
    e.Id = o.value("id").toString().toStdString();
    return e;
}

} // namespace mirel::rec

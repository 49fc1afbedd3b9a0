/*
 * Turns variable states and write outcomes into the protobuf bytes of Sparkplug messages, and
 * reads the metrics out of an incoming command. A builder starts from Stamped, or from a bare
 * payload for the node's death, adds its metrics and returns the Serialized bytes. Births and data
 * share AddVariable, so a variable has the same names, types and number of metrics in both.
 * Nothing is kept between calls: the caller brings seq, bdSeq and the times.
 */
#include "SparkplugPayload.h"

#include "sparkplug_b.pb.h"

namespace host {

namespace {

using org::eclipse::tahu::protobuf::Payload;
using Metric = Payload::Metric;

// Each metric carries the OPC DA quality word that Sparkplug host
// applications read, in its "Quality" property.
void SetQuality(Metric *metric, const Reading &state)
{
    Payload::PropertySet *properties = metric->mutable_properties();
    // Keys and values are two parallel lists matched by position, so a key must get its value in
    // the same step.
    properties->add_keys("Quality");
    Payload::PropertyValue *value = properties->add_values();
    value->set_type(quint32(MetricType::Int32));
    value->set_int_value(quint32(state.qualityCode));
}

// Fills the one value field that fits the type; the caller declares the datatype, and the two must
// agree. The number comes as a double, which holds 16-bit and 32-bit integers exactly.
void SetValue(Metric *metric, MetricType type, double value)
{
    switch (type) {
    case MetricType::Boolean:
        metric->set_boolean_value(value != 0);
        break;
    case MetricType::Float:
        metric->set_float_value(float(value));
        break;
    // A value of -2 leaves here as 4294967294, for Int16 as well, since the field is 32 bits wide
    // for both.
    case MetricType::Int16:
    case MetricType::Int32:
        // Signed types travel as their two's complement in 32 bits.
        metric->set_int_value(quint32(qint32(value)));
        break;
    // The unsigned types go by way of qint64: 4000000000 does not fit a qint32, and converting the
    // double straight to that would be undefined.
    default:
        metric->set_int_value(quint32(qint64(value)));
        break;
    }
}

// The metrics of one variable: each value with its type, the time of the
// read that gave it and its quality.
void AddVariable(Payload *payload, const VariableConfig &variable, const Reading &state,
                 bool historical)
{
    const MetricType type = TypeOf(variable);
    const qint32 count = ValueCount(variable);
    for (qint32 element = 0; element < count; ++element) {
        Metric *metric = payload->add_metrics();
        metric->set_name(MetricName(variable, element).toStdString());
        metric->set_datatype(quint32(type));
        // Without a good read there is no time to give; the field stays unset, so that the metric
        // does not claim to date from 1970.
        if (state.lastGoodUtcMs > 0)
            metric->set_timestamp(quint64(state.lastGoodUtcMs));
        if (historical)
            metric->set_is_historical(true);
        // A list shorter than the count is allowed: with two numbers for three elements, NAME/2
        // goes out as null. A null metric still has its name, datatype and quality.
        if (state.valueKnown && element < state.numbers.size())
            SetValue(metric, type, state.numbers.at(element));
        else
            metric->set_is_null(true);
        SetQuality(metric, state);
    }
}

// The length is passed along because protobuf bytes may contain zeros, and QByteArray makes its
// own copy, since the string ends with this function.
QByteArray Serialized(const Payload &payload)
{
    const std::string bytes = payload.SerializeAsString();
    return QByteArray(bytes.data(), qint32(bytes.size()));
}

Payload Stamped(quint64 seq, qint64 timeMs)
{
    Payload payload;
    payload.set_timestamp(quint64(timeMs));
    payload.set_seq(seq);
    return payload;
}

// The birth and the death of one connection must carry the same number: by it a host application
// tells which birth a death belongs to.
void AddBdSeq(Payload *payload, quint64 bdSeq, qint64 timeMs)
{
    Metric *metric = payload->add_metrics();
    metric->set_name("bdSeq");
    metric->set_timestamp(quint64(timeMs));
    metric->set_datatype(quint32(MetricType::Int64));
    metric->set_long_value(bdSeq);
}

} // namespace

// The area decides before the format, so a bit is Boolean however it is displayed. Dec, Hex and
// Bin share UInt16. The switch has no default, which lets a compiler warn about a format added
// later.
MetricType TypeOf(const VariableConfig &variable)
{
    if (IsBitArea(variable.area))
        return MetricType::Boolean;
    switch (variable.format) {
    case DisplayFormat::Signed:
        return MetricType::Int16;
    case DisplayFormat::Int32:
        return MetricType::Int32;
    case DisplayFormat::Uint32:
        return MetricType::UInt32;
    case DisplayFormat::Float32:
        return MetricType::Float;
    case DisplayFormat::Dec:
    case DisplayFormat::Hex:
    case DisplayFormat::Bin:
        break;
    }
    return MetricType::UInt16;
}

// Ten registers in a 32-bit format give 5 values; with an odd count the last register gives none,
// so 5 registers give 2. Bits are not paired, whatever their format.
qint32 ValueCount(const VariableConfig &variable)
{
    return !IsBitArea(variable.area) && IsWideFormat(variable.format) ? variable.count / 2
                                                                      : variable.count;
}

// Values decide here, not registers: two registers read as one Float32 are the single metric NAME,
// without "/0".
QString MetricName(const VariableConfig &variable, qint32 element)
{
    return ValueCount(variable) == 1 ? variable.name
                                     : QStringLiteral("%1/%2").arg(variable.name).arg(element);
}

QString WriteOutcomeName(const VariableConfig &variable)
{
    return QStringLiteral("Write/") + variable.name;
}

QByteArray NodeBirthPayload(quint64 bdSeq, quint64 seq, qint64 timeMs)
{
    Payload payload = Stamped(seq, timeMs);
    AddBdSeq(&payload, bdSeq, timeMs);
    // A host application asks for new births by writing true to this metric, so the node's birth
    // has to declare it, with false as its resting value.
    Metric *rebirth = payload.add_metrics();
    rebirth->set_name("Node Control/Rebirth");
    rebirth->set_timestamp(quint64(timeMs));
    rebirth->set_datatype(quint32(MetricType::Boolean));
    rebirth->set_boolean_value(false);
    return Serialized(payload);
}

// A will is handed to the broker when connecting, so its timestamp tells when it was made, not
// when the connection broke.
QByteArray NodeDeathPayload(quint64 bdSeq, qint64 timeMs)
{
    // A death certificate carries no seq: it is the broker's, sent when the
    // connection is lost.
    Payload payload;
    payload.set_timestamp(quint64(timeMs));
    AddBdSeq(&payload, bdSeq, timeMs);
    return Serialized(payload);
}

QByteArray DeviceBirthPayload(const HostConfig &config, const std::vector<Change> &changes,
                              const QStringList &writable, quint64 seq, qint64 timeMs)
{
    Payload payload = Stamped(seq, timeMs);
    for (const Change &change : changes) {
        const VariableConfig &variable = config.variables.at(change.variable);
        AddVariable(&payload, variable, change.state, false);
        if (!writable.contains(variable.name))
            continue;
        // Sparkplug data may only name metrics that the birth declared, so the outcome is declared
        // here with the name and type that WriteOutcomePayload uses later.
        Metric *outcome = payload.add_metrics();
        outcome->set_name(WriteOutcomeName(variable).toStdString());
        outcome->set_timestamp(quint64(timeMs));
        outcome->set_datatype(quint32(MetricType::String));
        outcome->set_string_value("");
    }
    return Serialized(payload);
}

// The historical flag holds for the whole payload, so buffered and live changes need payloads of
// their own. A change sends all elements of its variable, even if only one differs.
QByteArray DeviceDataPayload(const HostConfig &config, const std::vector<Change> &changes,
                             bool historical, quint64 seq, qint64 timeMs)
{
    Payload payload = Stamped(seq, timeMs);
    for (const Change &change : changes)
        AddVariable(&payload, config.variables.at(change.variable), change.state, historical);
    return Serialized(payload);
}

QByteArray DeviceDeathPayload(quint64 seq, qint64 timeMs)
{
    return Serialized(Stamped(seq, timeMs));
}

QByteArray WriteOutcomePayload(const VariableConfig &variable, const QString &outcome, quint64 seq,
                               qint64 timeMs)
{
    Payload payload = Stamped(seq, timeMs);
    Metric *metric = payload.add_metrics();
    metric->set_name(WriteOutcomeName(variable).toStdString());
    metric->set_timestamp(quint64(timeMs));
    metric->set_datatype(quint32(MetricType::String));
    metric->set_string_value(outcome.toStdString());
    return Serialized(payload);
}

// Appends to the list without clearing it, and leaves it untouched when the bytes do not parse. A
// metric without a usable number is still appended, with its name.
bool ReadCommand(const QByteArray &bytes, std::vector<CommandMetric> *metrics)
{
    Payload payload;
    if (!payload.ParseFromArray(bytes.constData(), bytes.size()))
        return false;
    for (const Metric &metric : payload.metrics()) {
        CommandMetric command;
        command.name = QString::fromStdString(metric.name());
        command.number = true;
        // The field that is set decides, not the declared datatype.
        switch (metric.value_case()) {
        // The field is unsigned: a sender's -2 arrives as 4294967294 in both raw and value, and
        // the sign can only be restored from raw once the variable's type is known.
        case Metric::kIntValue:
            command.integer = true;
            command.raw = metric.int_value();
            command.value = double(metric.int_value());
            break;
        // A double is exact for integers only up to 9007199254740992; raw keeps all 64 bits.
        case Metric::kLongValue:
            command.integer = true;
            command.raw = metric.long_value();
            command.value = double(metric.long_value());
            break;
        case Metric::kFloatValue:
            command.value = double(metric.float_value());
            break;
        case Metric::kDoubleValue:
            command.value = metric.double_value();
            break;
        case Metric::kBooleanValue:
            command.boolean = true;
            command.value = metric.boolean_value() ? 1 : 0;
            break;
        default:
            command.number = false;
            break;
        }
        metrics->push_back(command);
    }
    return true;
}

} // namespace host

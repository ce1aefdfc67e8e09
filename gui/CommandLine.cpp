/*
 * Builds the usage text and parses an argument list into GuiOptions. The first element is skipped
 * as the program name, and parsing stops at the first error it records.
 */
#include "gui/CommandLine.h"

#include "app/PortChoice.h"

namespace voltaris {

std::string guiUsage() {
    return std::string(
               "Usage: voltaris [--port VALUE] [--verbose]\n"
               "Options:\n"
               "  --port VALUE   how to reach the kit: ") +
           kPortForms +
           "\n"
           "                 (default: [Device] Port of settings.ini, else auto)\n"
           "  --verbose      also write every activity-log line to standard error\n"
           "  --version      print the version and exit\n"
           "  -h, --help     show this help\n";
}

GuiOptions parseGuiOptions(const QStringList& arguments, bool tolerateForeign) {
    GuiOptions o;
    // Keeps the value as given only when parsePortChoice accepts it; otherwise the error ends the
    // loop.
    auto setPort = [&o](const QString& value) {
        const std::string v = value.toStdString();
        if (!parsePortChoice(v)) {
            o.error = "unknown --port value '" + v + "'; accepted forms: " + kPortForms;
            return;
        }
        o.port = v;
    };
    // A later --port simply overwrites an earlier one.
    for (qsizetype i = 1; i < arguments.size() && o.error.empty(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (a == QLatin1String("--port")) {
            if (i + 1 >= arguments.size()) {
                o.error = std::string("--port needs a value; accepted forms: ") + kPortForms;
            } else {
                // The pre-increment consumes the value so it is not read as an argument.
                setPort(arguments[++i]);
            }
        } else if (a.startsWith(QLatin1String("--port="))) {
            // mid(7) drops "--port=", so "--port=auto" passes "auto"; "--port=" passes an empty
            // value to the check.
            setPort(a.mid(7));
        } else if (!tolerateForeign) {
            o.error = "unknown argument '" + a.toStdString() + "'";
        }
    }
    return o;
}

}  // namespace voltaris

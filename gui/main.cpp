// voltaris: the window program. The composition root: parses the command
// line, picks the bridge backend, builds the main window (which owns the
// core) and runs the event loop.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>

#include "Version.h"
#include "app/AppCore.h"
#include "app/PortChoice.h"
#include "gui/CommandLine.h"
#include "gui/KitChooser.h"
#include "gui/Look.h"
#include "gui/MainWindow.h"
#include "gui/SignalPipe.h"

namespace {

QString title() { return QString::fromLatin1(voltaris::kApplicationTitle); }

// An exception out of an event handler is shown and the loop goes on, as the
// user would expect of a desktop program.
class VoltarisApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, title(), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, title(), QString());
        }
        return false;
    }
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "voltaris: %s\n%s", message.c_str(), voltaris::guiUsage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace voltaris;
    {
        QStringList raw;
        for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
        const GuiOptions early = parseGuiOptions(raw, true);
        if (!early.error.empty()) return usageError(early.error);
        if (early.help) {
            std::fputs(guiUsage().c_str(), stdout);
            return 0;
        }
        if (early.version) {
            std::printf("voltaris %s\n", kVersion);
            return 0;
        }
    }

    VoltarisApplication app(argc, argv);
    // After the application object: it sets the user's locale on construction.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(title());
    // A file-size limit then fails the recording's write (EFBIG), which the
    // window reports, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);

    const GuiOptions options = parseGuiOptions(QApplication::arguments(), false);
    if (!options.error.empty()) return usageError(options.error);

    try {
        const std::string port = options.port ? *options.port : configuredPort(Settings{});
        auto choice = parsePortChoice(port);
        if (!choice) return usageError("settings.ini [Device] Port '" + port + "' is not a port form");

        applyLook(app);
        // Nothing chose among several kits: the user does.
        if (choice->kind == PortChoice::Kind::Auto) {
            std::vector<KitListing> kits = listKits(SystemRoots{}, kDeviceDescription, {});
            if (kits.size() > 1) {
                KitChooser chooser(std::move(kits));
                if (chooser.exec() != QDialog::Accepted) return 0;
                if (auto picked = parsePortChoice(chooser.chosenPort())) choice = picked;
            }
        }
        SignalPipe signalPipe;
        CoreOptions coreOptions;
        coreOptions.verbose = options.verbose;
        MainWindow window(makeUsbBridge(*choice), coreOptions);
        QObject::connect(&signalPipe, &SignalPipe::terminationRequested, &window, &QWidget::close);
        window.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, title(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, title(), QString());
    }
    return 0;
}

#include <QCoreApplication>
#include <QTextStream>

// The window comes later; until then the program introduces itself and exits.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Trasolit"));
    QTextStream(stdout) << "Trasolit v.102 :: 20101222\n";
    return 0;
}

// Automatic mode comes back on its own after every fault, in the program's
// "automatico" and in the window: a PDV that could not be reached, a lost
// back office, an error box that closes, the registry editor that closes (and
// holds every cycle off while it is open). The timers run with short
// intervals set through the configuration.
#include "queue/arquivo.h"
#include "gui/cadpdv.h"
#include "gui/gradepdv.h"
#include "gui/janela.h"
#include "support/fixture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace sinc;

namespace {

// Each step below takes a few seconds when the machine is idle; a busy
// machine (two cores and a parallel build) can take several times as long.
constexpr int kMargemMs = 120000;

const QString kInicio = QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]");

// Watchdog, send timer, status timer and the re-ping of offline PDVs, short.
const QMap<QString, QString> kIntervalos = {
    {QStringLiteral("SINCRONIZADOR_TIMER_BANCO_MS"), QStringLiteral("300")},
    {QStringLiteral("SINCRONIZADOR_TIMER_ENVIA_MS"), QStringLiteral("700")},
    {QStringLiteral("SINCRONIZADOR_TIMER_STATUS_MS"), QStringLiteral("100")},
    {QStringLiteral("SINCRONIZADOR_REPING_MS"), QStringLiteral("500")},
};

Config configCurta()
{
    Config c = Config::doAmbiente();
    c.timerBancoMs = 300;
    c.timerEnviaMs = 700;
    c.timer1Ms = 100;
    c.repingMs = 500;
    return c;
}

enum class Falha { ConexaoPDV, RetaguardaPerdida, CaixaDeErro };

// A back office with one PDV, CX1 at 127.0.0.1, and the unit's view of its
// queue folder.
struct Loja {
    QString ret, pdv;
    QString pasta;

    explicit Loja(Falha f)
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("rec_ret"), QStringLiteral("retaguarda"));
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        // A PDV whose database does not exist yet: it is made once the
        // program has failed to reach it.
        if (f == Falha::ConexaoPDV) {
            pdv = teste::pastaExecucao() + QStringLiteral("/rec_pdv.fdb");
            QFile::remove(pdv);
        } else {
            pdv = teste::criaBanco(QStringLiteral("rec_pdv"));
        }
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) VALUES (1, 'CX1', '127.0.0.1', '%1')")
                                .arg(pdv));
        // The stamp of CX1 is refused while RECUSA is 1: the cycle ends with
        // an error box.
        if (f == Falha::CaixaDeErro)
            teste::script(ret, QStringLiteral(
                "CREATE TABLE CONTROLE (RECUSA INTEGER);\n"
                "INSERT INTO CONTROLE VALUES (1);\n"
                "CREATE EXCEPTION E_CARIMBO 'carimbo recusado';\n"
                "SET TERM ^ ;\n"
                "CREATE TRIGGER T_CARIMBO FOR CAD_PDV BEFORE UPDATE AS BEGIN\n"
                "  IF (NEW.ULT_SINC IS NOT NULL AND EXISTS (SELECT 1 FROM CONTROLE WHERE RECUSA = 1)) THEN\n"
                "    EXCEPTION E_CARIMBO;\n"
                "END^\n"
                "SET TERM ; ^\n"
                "COMMIT;\n"));
        pasta = teste::raizAtual() + QStringLiteral("PDV/EXPORT/CX1");
        QDir().mkpath(pasta);
        entrada(1);
    }
    void entrada(int codigo)
    {
        fila::gravaArquivo(pasta + QLatin1Char('/')
                               + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"),
                                                  QStringLiteral("CODIGO"), QString::number(codigo)),
                           {QStringLiteral("CODIGO=%1").arg(codigo), QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
    }
    int aplicadas() { return QFile::exists(pdv) ? teste::conta(pdv, QStringLiteral("EMPRESA")) : 0; }
    QString online() { return teste::consulta(ret, QStringLiteral("SELECT ONLINE FROM CAD_PDV WHERE CODIGO = 1")); }
    bool carimbado()
    {
        return teste::consulta(ret, QStringLiteral("SELECT ULT_SINC FROM CAD_PDV WHERE CODIGO = 1")) != QLatin1String("<null>");
    }
};

// Drives one fault through: `falhou` tells when the program has met it;
// afterwards the cause is removed and a second entry must reach the PDV,
// which needs automatic mode to have come back by itself.
void provoca(Loja &l, Falha f, const std::function<bool()> &falhou)
{
    switch (f) {
    case Falha::ConexaoPDV: {
        // Marked offline once: the re-ping of offline PDVs marks it online
        // again within half a second (its server answers), so the mark is
        // caught while it lasts, not looked at again.
        bool foraDoAr = false;
        const auto marcado = [&] { return foraDoAr = foraDoAr || l.online() == QLatin1String("0"); };
        QTRY_VERIFY_WITH_TIMEOUT(marcado(), kMargemMs);
        QVERIFY(!teste::criaBanco(QStringLiteral("rec_pdv")).isEmpty());
        break;
    }
    case Falha::RetaguardaPerdida:
        QTRY_COMPARE_WITH_TIMEOUT(l.aplicadas(), 1, kMargemMs);
        teste::executa(l.ret, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
        QTRY_VERIFY_WITH_TIMEOUT(falhou(), kMargemMs);
        break;
    case Falha::CaixaDeErro:
        QTRY_VERIFY_WITH_TIMEOUT(falhou(), kMargemMs);
        QCOMPARE(l.aplicadas(), 1);
        QVERIFY(!l.carimbado());
        teste::executa(l.ret, QStringLiteral("UPDATE CONTROLE SET RECUSA = 0"));
        break;
    }
    l.entrada(2);
    QTRY_COMPARE_WITH_TIMEOUT(l.aplicadas(), 2, kMargemMs);
    QTRY_VERIFY_WITH_TIMEOUT(l.carimbado(), kMargemMs);
    QTRY_COMPARE_WITH_TIMEOUT(l.online(), QStringLiteral("1"), kMargemMs);
}

// Closes every message box the window shows, keeping their texts.
struct FechaCaixas {
    QStringList textos;
    QTimer timer;
    FechaCaixas()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *m = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                textos << m->text();
                m->done(QMessageBox::Ok);
            }
        });
        timer.start(50);
    }
    bool contem(const QString &padrao) const
    {
        return !textos.filter(QRegularExpression(padrao, QRegularExpression::CaseInsensitiveOption)).isEmpty();
    }
};

} // namespace

Q_DECLARE_METATYPE(Falha)

class TesteRecupera : public QObject {
    Q_OBJECT
private slots:
    void automatico_data();
    void automatico();
    void janela_data() { automatico_data(); }
    void janela();
    void editorNaoSeguraOCicloNemOModo();
};

void TesteRecupera::automatico_data()
{
    QTest::addColumn<Falha>("falha");
    QTest::addColumn<QString>("sinal");   // what the program shows when it meets the fault (a pattern)
    QTest::newRow("PDV inalcançável") << Falha::ConexaoPDV
                                      << QStringLiteral("TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU \\(OFF LINE\\). CX1");
    // The server shuts the attachment down, then drops its link: which of
    // the two the program meets first depends on when it next calls.
    QTest::newRow("retaguarda perdida") << Falha::RetaguardaPerdida
                                        << QStringLiteral("shutdown|Error (reading|writing) data");
    QTest::newRow("caixa de erro") << Falha::CaixaDeErro << QStringLiteral("carimbo recusado");
}

void TesteRecupera::automatico()
{
    QFETCH(Falha, falha);
    QFETCH(QString, sinal);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Loja l(falha);
    std::unique_ptr<QProcess> prog = teste::iniciaPrograma({QStringLiteral("automatico")}, kIntervalos);
    QVERIFY(prog->waitForStarted());
    QString saida, erros;
    auto le = [&] {
        saida += QString::fromUtf8(prog->readAllStandardOutput());
        erros += QString::fromUtf8(prog->readAllStandardError());
    };
    provoca(l, falha, [&] {
        le();
        return erros.contains(QRegularExpression(sinal, QRegularExpression::CaseInsensitiveOption));
    });
    if (QTest::currentTestFailed()) {
        le();
        qWarning().noquote() << "program's output:\n" << saida << "\nprogram's errors:\n" << erros;
        return;
    }

    prog->terminate();
    QVERIFY(prog->waitForFinished(30000));
    le();
    QCOMPARE(prog->exitStatus(), QProcess::NormalExit);
    QCOMPARE(prog->exitCode(), 0);
    QCOMPARE(saida.count(QStringLiteral("Conectado a: ")), falha == Falha::RetaguardaPerdida ? 2 : 1);
}

void TesteRecupera::janela()
{
    QFETCH(Falha, falha);
    QFETCH(QString, sinal);
    Loja l(falha);
    FechaCaixas caixas;
    JanelaPrincipal j(configCurta());
    j.inicia();
    // A lost back office met by a send cycle or the watchdog's pass, and a
    // PDV whose database does not open, are a line in the error log, not a
    // box: the program comes back by itself.
    provoca(l, falha, [&] {
        if (falha == Falha::CaixaDeErro)
            return caixas.contem(sinal);
        j.descarregaLogs();
        return j.Richerros->toPlainText().contains(QRegularExpression(sinal, QRegularExpression::CaseInsensitiveOption));
    });
    if (falha == Falha::RetaguardaPerdida)
        QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY(j.principal().vigiaLigada() && j.principal().envioLigado());
    QTRY_VERIFY(j.GroupAuto0->isChecked());
}

// While the editor is open no cycle runs, not even after "Grava" switched
// the send timer on, so a new row being typed stays; once it closes,
// automatic mode comes back without the operator.
void TesteRecupera::editorNaoSeguraOCicloNemOModo()
{
    Loja l(Falha::RetaguardaPerdida);
    FechaCaixas caixas;
    JanelaPrincipal j(configCurta());
    TFrmPrincipal &p = j.principal();
    j.inicia();
    QTRY_COMPARE_WITH_TIMEOUT(l.aplicadas(), 1, kMargemMs);
    QTRY_VERIFY(p.vigiaLigada() && p.envioLigado());

    auto inicios = [&] {
        j.descarregaLogs();
        return j.RichEventos->toPlainText().count(kInicio);
    };
    int iniciosAntes = -1, iniciosDurante = -1;
    bool linhaMantida = false, ligadoAoAbrir = false, ligadoDurante = false;
    // The editor's own event loop runs the checks: wait for it to be shown.
    QTimer espera;
    bool visto = false;
    QObject::connect(&espera, &QTimer::timeout, [&] {
        auto *editor = qobject_cast<TFrmCadPDV *>(QApplication::activeModalWidget());
        if (!editor || visto)
            return;
        visto = true;
        espera.stop();
        ligadoAoAbrir = p.vigiaLigada() && p.envioLigado();
        editor->BtnNovoPDV->click();
        ModeloPDV *m = editor->DBGrid1->modelo();
        m->setData(m->index(1, m->query().fieldIndex(QStringLiteral("CODIGO"))), QStringLiteral("2"), Qt::EditRole);
        m->setData(m->index(1, m->query().fieldIndex(QStringLiteral("NOME"))), QStringLiteral("CX2"), Qt::EditRole);
        m->setData(m->index(1, m->query().fieldIndex(QStringLiteral("IP"))), QStringLiteral("127.0.0.1"), Qt::EditRole);
        // The PDVs keep being served on the engine's workers while a row is
        // typed; the register under it is not read again.
        iniciosAntes = inicios();
        QDeadlineTimer limite(kMargemMs);
        while (inicios() < iniciosAntes + 2 && !limite.hasExpired())
            QTest::qWait(20);
        iniciosDurante = inicios();
        ligadoDurante = p.vigiaLigada() && p.envioLigado();
        linhaMantida = p.registro().cadastro().state() == db::RecordState::Insert
                       && p.registro().cadastro().field(QStringLiteral("NOME")).asString() == QLatin1String("CX2");
        editor->BtnGravaPDV->click();
        editor->reject();
    });
    espera.start(20);
    j.BtnEditar->click();

    QVERIFY(visto);
    QVERIFY(ligadoAoAbrir);
    QVERIFY(ligadoDurante);
    QVERIFY2(iniciosDurante >= iniciosAntes + 2, qPrintable(QStringLiteral("%1 -> %2").arg(iniciosAntes).arg(iniciosDurante)));
    QVERIFY(linhaMantida);
    QCOMPARE(teste::consulta(l.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 2")), QStringLiteral("CX2"));
    QVERIFY(caixas.textos.isEmpty());

    // Closed: automatic mode as it was, and the cycles go on.
    QVERIFY(p.vigiaLigada() && p.envioLigado());
    QTRY_VERIFY_WITH_TIMEOUT(inicios() > iniciosDurante, kMargemMs);
}

QTEST_MAIN(TesteRecupera)
#include "test_recupera.moc"

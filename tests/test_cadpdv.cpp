// The PDV list and the registry editor under the offscreen platform, over a
// real back office: row colours, the editor's buttons, rows written when the
// operator moves on, and the two grids sharing one register.
#include "gui/cadpdv.h"
#include "gui/gradepdv.h"
#include "app/principal.h"
#include "support/fixture.h"

#include <QApplication>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QtTest>

using namespace sinc;

namespace {

// What one test works on: the database, the recorder and the unit that reports to it. Members are
// destroyed in reverse order, so p, which was built over g, goes first while the recorder still
// exists.
struct Cena {
    QString ret;
    teste::Gravador g;
    std::unique_ptr<TFrmPrincipal> p;

    // Back office whose register holds the given rows (CODIGO, NOME, ONLINE).
    bool prepara(const QList<QPair<int, QString>> &linhas = {{1, QStringLiteral("1")}, {2, QStringLiteral("0")}})
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("cad_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        // An empty path means there is no database. p is still null then, so a caller must check
        // the result (the tests wrap it in QVERIFY) before it touches p.
        if (ret.isEmpty())
            return false;
        for (const auto &l : linhas)
            teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, ONLINE) VALUES (%1, 'CAIXA%1', '127.0.0.1', %2)")
                                    .arg(l.first)
                                    .arg(l.second));
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->retaguarda().setDatabase(ret);
        p->retaguarda().connect();
        // The register is opened after the rows are in, over a connection made just before, so it
        // starts out holding them.
        p->registro().cadastro().open();
        // Drops whatever the preparation made the recorder note, so that a test can count error
        // boxes and questions from zero.
        g.limpa();
        // A failed check in a called function only marks the test and returns from that function.
        // Asking for the mark here turns such a failure into a false that the caller sees.
        return !QTest::currentTestFailed();
    }
    // Counts what the database holds, not what the grid shows: a new row that is still being
    // edited is in the model's rowCount() but not in this number.
    int linhas() const { return teste::conta(ret, QStringLiteral("CAD_PDV")); }
};

// Finds a column by its field name, so that the tests do not depend on the order in which the
// register's query gives its columns.
int coluna(ModeloPDV *m, const QString &nome) { return m->query().fieldIndex(nome); }

// Types a value into a cell as the grid's cell editor hands it over.
bool digita(ModeloPDV *m, int linha, const QString &col, const QString &valor)
{
    // Goes straight to the model, with no editor widget and no focus, so the dialog need not be
    // shown. The result is the model's own answer: false when it does not take the value.
    return m->setData(m->index(linha, coluna(m, col)), valor, Qt::EditRole);
}

// Types text at the keyboard into whatever has the focus (accents included).
void teclado(const QString &texto)
{
    // The focus is asked for again at each character, because the first one typed on a grid cell
    // opens the cell's editor, which takes the focus and must get the rest. Some widget must have
    // the focus before the call.
    for (QChar ch : texto) {
        QWidget *w = QApplication::focusWidget();
        // The key code is the same for each character; what the editor inserts is the event's
        // text, which is how "ç" or "ã" gets in without a key of its own.
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_A, QString(ch), Qt::NoModifier);
    }
}

// Files below a folder, as "relative/path" sorted ("-" when it does not exist).
QStringList arquivosEm(const QString &pasta)
{
    // A plain file at this path gives "-" as well, since it is not a folder. An existing folder
    // without files gives an empty list instead, so the two cases can be told apart.
    if (!QFileInfo(pasta).isDir())
        return {QStringLiteral("-")};
    QStringList r;
    // Hidden is needed for names that begin with a dot, such as ".EMPRESA.TXT.retirado". Only
    // files are listed, so an empty subfolder leaves no trace in the result.
    QDirIterator it(pasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        r << QDir(pasta).relativeFilePath(it.next());
    // The iterator promises no order; sorting lets the result be compared with a fixed list, which
    // must then be written in the same order.
    r.sort();
    return r;
}

// Creates the missing folders on the way and writes one short line. The check inside returns from
// this helper only: the test is marked as failed, but its caller runs on.
void escreve(const QString &arquivo)
{
    QDir().mkpath(QFileInfo(arquivo).path());
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("CODIGO=1\r\n");
}

// Joins the root and the rest without a separator, so the root must end in one. The name goes in
// unchanged, which fits names whose folder is spelled just like them, as "CAIXA1" and "CAIXA 1 B".
QString pastaDaFila(const QString &nome) { return teste::raizAtual() + QStringLiteral("PDV/EXPORT/") + nome; }

} // namespace

// Qt Test runs the private slots and feeds each one from the _data slot of the same name, where
// there is one. Every test proper builds its own Cena, so no rows or recorded boxes pass from one
// to the next. The outcome is looked for in several places: the database through SQL, the state of
// the shared register, the grid's model, and the boxes and questions kept by the recorder.
class TesteCadPDV : public QObject {
    Q_OBJECT
private slots:
    void coresDasLinhas_data();
    void coresDasLinhas();
    void editorAbreModalETimersDesligados();
    void novoPDVGravado();
    void gravaRecusadaMostraEMantemAEdicao();
    void nomeRepetidoRecusado_data();
    void nomeRepetidoRecusado();
    void enderecoDoPdv_data();
    void enderecoDoPdv();
    void apagaPDV_data();
    void apagaPDV();
    void apagaCadastroVazioNaoPergunta();
    void linhaGravadaAoMudarDeLinha();
    void teclasDaGrade();
    void gradesMostramOMesmoCadastro();
    void editarDepoisDeGravar();
    void nomeEmBrancoRecusado_data();
    void nomeEmBrancoRecusado();
    void renomearLevaAFila_data();
    void renomearLevaAFila();
    void renomearQueNaoMoveMantemONome();
};

// The first column is SQL text for the INSERT, so "NULL" becomes a real null. Only the value 1 is
// green: null and a number other than 0 and 1 count as red, like 0.
void TesteCadPDV::coresDasLinhas_data()
{
    QTest::addColumn<QString>("online");
    QTest::addColumn<QColor>("cor");
    QTest::newRow("1") << "1" << QColor(0, 128, 0);
    QTest::newRow("0") << "0" << QColor(255, 0, 0);
    QTest::newRow("NULL") << "NULL" << QColor(255, 0, 0);
    QTest::newRow("outro valor") << "2" << QColor(255, 0, 0);
}

void TesteCadPDV::coresDasLinhas()
{
    QFETCH(QString, online);
    QFETCH(QColor, cor);
    Cena c;
    // The row under test comes first, so it is model row 0. The second one is there with ONLINE 1,
    // so a colour taken from the wrong row shows up in the red cases.
    QVERIFY(c.prepara({{1, online}, {2, QStringLiteral("1")}}));
    GradePDV grade(c.p->registro().cadastro(), ModeloPDV::Titulos::Lista);
    ModeloPDV *m = grade.modelo();
    QCOMPARE(m->rowCount(), 2);
    // The colour belongs to the whole row, so each column is asked and not just ONLINE.
    for (int col = 0; col < m->columnCount(); ++col) {
        QCOMPARE(m->data(m->index(0, col), Qt::BackgroundRole).value<QColor>(), cor);
        QCOMPARE(m->data(m->index(0, col), Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    }
    // What the operator sees: the first row is the selected one and still
    // shows its status colour.
    grade.resize(900, 200);
    grade.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grade));
    QCOMPARE(grade.currentIndex().row(), 0);
    const QRect r = grade.visualRect(m->index(0, coluna(m, QStringLiteral("ONLINE"))));
    const QImage img = grade.viewport()->grab().toImage();
    // Two pixels inside the cell's left edge, at half its height, lies the background. If the
    // selection's highlight were painted over the status colour, it would show at this point
    // although the model's answers above were right.
    QCOMPARE(QColor(img.pixel(r.left() + 2, r.center().y())), cor);
}

void TesteCadPDV::editorAbreModalETimersDesligados()
{
    Cena c;
    QVERIFY(c.prepara());
    // Both timers are turned on first; otherwise finding them off inside the editor would prove
    // nothing about what opening it does.
    c.p->ligaVigia(true);
    c.p->ligaEnvio(true);

    // A QPointer becomes null when its object is destroyed, so it can still be asked about the
    // dialog after abre() has returned.
    QPointer<TFrmCadPDV> visto;
    bool modal = false, timersDesligados = false, editavel = false;
    QString titulo, tituloEndBase, dica;
    QStringList botoes;
    int larguraNome = 0;
    // abre() does not return until the dialog closes, so the look inside must come from a timer
    // that fires in the dialog's own event loop. It only copies values out, and they are compared
    // afterwards: a failed check in here would return before reject() and leave the dialog open,
    // with the test stuck in abre().
    QTimer::singleShot(0, [&] {
        visto = qobject_cast<TFrmCadPDV *>(QApplication::activeModalWidget());
        // Without a dialog of this kind the flags keep their false values, and the first check
        // after abre() fails.
        if (!visto)
            return;
        modal = visto->isModal();
        titulo = visto->windowTitle();
        // Read while the dialog is still open, because closing it turns the watchdog on again.
        timersDesligados = !c.p->vigiaLigada() && !c.p->envioLigado();
        ModeloPDV *m = visto->DBGrid1->modelo();
        editavel = m->flags(m->index(0, 1)) & Qt::ItemIsEditable;
        tituloEndBase = m->headerData(coluna(m, QStringLiteral("END_BASE")), Qt::Horizontal, Qt::DisplayRole).toString();
        larguraNome = visto->DBGrid1->columnWidth(coluna(m, QStringLiteral("NOME")));
        dica = visto->Label2->text();
        for (QPushButton *b : {visto->BtnEditar, visto->BtnNovoPDV, visto->BtnApagaPDV, visto->BtnGravaPDV})
            botoes << b->text();
        visto->reject();
    });
    TFrmCadPDV::abre(*c.p, nullptr);

    QVERIFY(modal);
    QCOMPARE(titulo, QStringLiteral("Cadastro dos PDVs"));
    QVERIFY(timersDesligados);
    QVERIFY(editavel);
    QCOMPARE(tituloEndBase, QStringLiteral("Endereço da Base (Nao coloque o IP junto)"));
    QCOMPARE(larguraNome, 250);
    QCOMPARE(dica, QStringLiteral("No campo \"Endereço IP\", você pode usar tanto o IP quanto o nome da máquina na rede"));
    QCOMPARE(botoes, QStringList({"&Editar Dados", "Novo PDV", "Apaga PDV", "Grava"}));
    QVERIFY(visto.isNull());   // destroyed when it closed
    // Closing hands the focus back to the main window: the watchdog is on,
    // and the next status tick brings the send timer along.
    QVERIFY(c.p->vigiaLigada());
    QVERIFY(!c.p->envioLigado());
    QVERIFY(!c.p->ocupado());
}

void TesteCadPDV::novoPDVGravado()
{
    Cena c;
    QVERIFY(c.prepara());
    c.p->BtnEditarClick();
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();

    dlg.BtnNovoPDV->click();
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Insert);
    // The row being inserted already counts in the model, at index 2 after the two stored ones,
    // while the table itself still has two rows.
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(dlg.DBGrid1->currentIndex().row(), 2);
    // Typed at the keyboard into the grid's cells.
    dlg.show();
    // Keys go to the application's focus widget, and there is none until the window is shown and
    // active. That is why this test shows the dialog, while others drive its buttons and model
    // without showing it.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    dlg.DBGrid1->setFocus();
    const QList<QPair<QString, QString>> valores = {{QStringLiteral("CODIGO"), QStringLiteral("3")},
                                                    {QStringLiteral("NOME"), QStringLiteral("Caixa Três Ção")},
                                                    {QStringLiteral("IP"), QStringLiteral("caixa3.invalid")}};
    for (const auto &v : valores) {
        dlg.DBGrid1->setCurrentIndex(m->index(2, coluna(m, v.first)));
        teclado(v.second);
        QWidget *editor = QApplication::focusWidget();
        // After the typing, the focus must be in a cell editor and not in the grid; otherwise the
        // Return below would not be closing an editor.
        QVERIFY(editor && editor != dlg.DBGrid1);
        QTest::keyClick(editor, Qt::Key_Return);
        // Qt's item delegate hands the value over on Return from a later pass of the event loop,
        // so the model is asked repeatedly until it has it.
        QTRY_COMPARE(m->data(m->index(2, coluna(m, v.first)), Qt::DisplayRole).toString(), v.second);
    }
    // Going from cell to cell within one row does not save it; the register is still inserting
    // after three cells have been filled.
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Insert);
    QCOMPARE(m->data(m->index(2, coluna(m, QStringLiteral("NOME"))), Qt::DisplayRole).toString(),
             QStringLiteral("Caixa Três Ção"));
    QCOMPARE(c.linhas(), 2);   // nothing written before "Grava"

    dlg.BtnGravaPDV->click();
    // The two columns nobody typed into, END_BASE and ONLINE, are stored as nulls and read back as
    // "<null>".
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO, NOME, IP, END_BASE, ONLINE FROM CAD_PDV WHERE CODIGO = 3")),
             QStringList({QStringLiteral("3|Caixa Três Ção|caixa3.invalid|<null>|<null>")}));
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);
    QCOMPARE(m->rowCount(), 3);
    // Saving ends the editing as a whole: the grid is read-only again, its cells lose the editable
    // flag, and the send timer is running.
    QVERIFY(dlg.DBGrid1->somenteLeitura());
    QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));
    QVERIFY(c.p->envioLigado());
    QVERIFY(c.g.caixasErro.isEmpty());
    // The new PDV has not been pinged: red.
    QCOMPARE(m->data(m->index(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
}

void TesteCadPDV::gravaRecusadaMostraEMantemAEdicao()
{
    Cena c;
    QVERIFY(c.prepara());
    c.p->BtnEditarClick();
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();

    dlg.BtnNovoPDV->click();
    QVERIFY(digita(m, 2, QStringLiteral("CODIGO"), QStringLiteral("1")));   // already taken
    // The name is a new one, so the code is the only thing that can be refused here.
    QVERIFY(digita(m, 2, QStringLiteral("NOME"), QStringLiteral("Repetido")));
    QVERIFY(digita(m, 2, QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
    dlg.BtnGravaPDV->click();

    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY2(c.g.caixasErro[0].contains(QStringLiteral("CAD_PDV")), qPrintable(c.g.caixasErro[0]));
    QCOMPARE(c.linhas(), 2);
    // A refused save changes nothing around it: the register is still inserting, the grid still
    // takes input, the send timer stays off and the typed values are still in the row.
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Insert);
    QVERIFY(!dlg.DBGrid1->somenteLeitura());
    QVERIFY(!c.p->envioLigado());
    QCOMPARE(m->data(m->index(2, coluna(m, QStringLiteral("NOME"))), Qt::DisplayRole).toString(),
             QStringLiteral("Repetido"));

    // The operator corrects the code and saves again.
    QVERIFY(digita(m, 2, QStringLiteral("CODIGO"), QStringLiteral("5")));
    dlg.BtnGravaPDV->click();
    // Still the one box from the first attempt, so the second save went through without another.
    // Only the code was typed again; the name stored with it is the one kept from before.
    QCOMPARE(c.g.caixasErro.size(), 1);
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 5")), QStringLiteral("Repetido"));
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);
    QVERIFY(dlg.DBGrid1->somenteLeitura());
    QVERIFY(c.p->envioLigado());
}

// "linha" is the model row that gets the name. With two stored rows, index 2 is the one the
// new-row button adds, and index 1 is PDV 2. Two of the names differ from "CAIXA1" in case alone,
// so the comparison has to ignore case.
void TesteCadPDV::nomeRepetidoRecusado_data()
{
    QTest::addColumn<int>("linha");        // 2: a new row; 1: the second row edited
    QTest::addColumn<QString>("nome");
    QTest::newRow("novo com o mesmo nome") << 2 << "CAIXA1";
    QTest::newRow("novo, só maiúsculas diferentes") << 2 << "caixa1";
    QTest::newRow("outro PDV renomeado") << 1 << "Caixa1";
}

// Two rows whose names give one queue folder would share one queue: the
// editor refuses the second, in the operator's language, and keeps it in
// editing so the operator can pick another name.
void TesteCadPDV::nomeRepetidoRecusado()
{
    QFETCH(int, linha);
    QFETCH(QString, nome);
    Cena c;
    QVERIFY(c.prepara());
    c.p->BtnEditarClick();
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();

    // A new row starts out empty, so it gets a free code and a usable IP first; that leaves the
    // name as the only reason for a refusal.
    if (linha == 2) {
        dlg.BtnNovoPDV->click();
        QVERIFY(digita(m, 2, QStringLiteral("CODIGO"), QStringLiteral("5")));
        QVERIFY(digita(m, 2, QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
    }
    QVERIFY(digita(m, linha, QStringLiteral("NOME"), nome));
    dlg.BtnGravaPDV->click();

    QCOMPARE(c.g.caixasErro.size(), 1);
    // The box must name the PDV that already has the name, not the one being edited.
    QVERIFY2(c.g.caixasErro[0].contains(QStringLiteral("JÁ É USADO PELO PDV 1")), qPrintable(c.g.caixasErro[0]));
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO, NOME FROM CAD_PDV ORDER BY CODIGO")),
             (QStringList{"1|CAIXA1", "2|CAIXA2"}));
    // Compared with Browse because the state depends on the case: a new row is in Insert, a
    // renamed one in Edit.
    QVERIFY(c.p->registro().cadastro().state() != db::RecordState::Browse);

    // Another name goes through.
    QVERIFY(digita(m, linha, QStringLiteral("NOME"), QStringLiteral("CAIXA9")));
    dlg.BtnGravaPDV->click();
    QCOMPARE(c.g.caixasErro.size(), 1);
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT COUNT(*) FROM CAD_PDV WHERE NOME = 'CAIXA9'")),
             QStringLiteral("1"));
}

void TesteCadPDV::enderecoDoPdv_data()
{
    // What the operator types as IP, and why the editor refuses it ("" when
    // it takes it).
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("porque");
    QTest::newRow("IPv4") << "192.168.0.21" << "";
    QTest::newRow("nome") << "caixa-01.loja" << "";
    // A port follows a slash, as in Firebird's own connection strings, and may also be a service
    // name such as gds_db.
    QTest::newRow("porta") << "192.168.0.21/3051" << "";
    QTest::newRow("serviço") << "caixa1/gds_db" << "";
    QTest::newRow("IPv6 entre colchetes") << "[fe80::1]" << "";
    QTest::newRow("IPv6 com porta") << "[::1]/3050" << "";
    QTest::newRow("IPv6 sem colchetes") << "::1" << "";
    QTest::newRow("brancos em volta") << "  caixa1 " << "";
    QTest::newRow("porta com dois-pontos") << "192.168.0.21:3050" << "SÓ CABE NUM ENDEREÇO IPv6";
    QTest::newRow("vazio") << "" << "O ENDEREÇO IP ESTÁ VAZIO";
    QTest::newRow("só brancos") << "   " << "O ENDEREÇO IP ESTÁ VAZIO";
    QTest::newRow("sem computador") << "/3050" << "FALTA O COMPUTADOR";
    QTest::newRow("porta vazia") << "caixa1/" << "FALTA A PORTA";
    // Both ends of the range are tried: 70000 lies above 65535, and 0 lies below 1.
    QTest::newRow("porta grande") << "caixa1/70000" << "NÃO VAI DE 1 A 65535";
    QTest::newRow("porta zero") << "caixa1/0" << "NÃO VAI DE 1 A 65535";
    QTest::newRow("porta desconhecida") << "caixa1/nada" << "NEM UM SERVIÇO CONHECIDO";
    // Brackets must be closed, hold an IPv6 address and be followed by nothing but a slash and a
    // port: "[::1]/3050" passes above, "[::1]:3050" does not.
    QTest::newRow("colchete aberto") << "[::1" << "ENTRE COLCHETES VAI SÓ UM ENDEREÇO IPv6";
    QTest::newRow("IPv4 entre colchetes") << "[192.168.0.21]" << "ENTRE COLCHETES VAI SÓ UM ENDEREÇO IPv6";
    QTest::newRow("IPv6 com dois-pontos e porta") << "[::1]:3050" << "ENTRE COLCHETES VAI SÓ UM ENDEREÇO IPv6";
    // Blanks around a name are accepted, but one inside it is not.
    QTest::newRow("branco no meio") << "caixa 1" << "NÃO PODE ESTAR NO NOME DE UM COMPUTADOR";
    QTest::newRow("caminho junto") << "caixa1\\C$" << "NÃO PODE ESTAR NO NOME DE UM COMPUTADOR";
}

// The editor writes an IP only when it can reach a database: a refused one
// is said in the operator's language and the row stays in editing. A row
// stored so before keeps taking the program's own writes (ONLINE).
void TesteCadPDV::enderecoDoPdv()
{
    QFETCH(QString, ip);
    QFETCH(QString, porque);
    Cena c;
    QVERIFY(c.prepara());
    c.p->BtnEditarClick();
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();

    QVERIFY(digita(m, 1, QStringLiteral("IP"), ip));
    dlg.BtnGravaPDV->click();
    const QString gravado = teste::consulta(c.ret, QStringLiteral("SELECT IP FROM CAD_PDV WHERE CODIGO = 2"));
    if (porque.isEmpty()) {
        QVERIFY2(c.g.caixasErro.isEmpty(), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
        // An accepted address is stored exactly as typed: "  caixa1 " keeps its blanks in the
        // table.
        QCOMPARE(gravado, ip);
        return;
    }
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY2(c.g.caixasErro[0].contains(porque), qPrintable(c.g.caixasErro[0]));
    // The message opens with the address in quotes as the operator typed it, so "caixa1/0" gives a
    // box that begins with O ENDEREÇO IP "caixa1/0".
    QVERIFY2(c.g.caixasErro[0].startsWith(QStringLiteral("O ENDEREÇO IP \"") + ip + QLatin1Char('"')),
             qPrintable(c.g.caixasErro[0]));
    QCOMPARE(gravado, QStringLiteral("127.0.0.1"));
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Edit);
    QVERIFY(!dlg.DBGrid1->somenteLeitura());

    // The refused edit is given up first, then the same address is put into the table behind the
    // editor's back. Closing and opening the register makes it read that row anew.
    c.p->registro().cadastro().cancel();
    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET IP = '%1' WHERE CODIGO = 2").arg(ip));
    c.p->registro().cadastro().close();
    c.p->registro().cadastro().open();
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("2")));
    c.p->registro().gravaOnline(1);
    // PDV 2 was prepared with ONLINE 0, so a 1 here can only come from gravaOnline(), which worked
    // on the row selected just before despite its address.
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT ONLINE FROM CAD_PDV WHERE CODIGO = 2")), QStringLiteral("1"));
}

void TesteCadPDV::apagaPDV_data()
{
    QTest::addColumn<bool>("sim");
    QTest::newRow("Sim") << true;
    QTest::newRow("Nao") << false;
}

void TesteCadPDV::apagaPDV()
{
    QFETCH(bool, sim);
    Cena c;
    QVERIFY(c.prepara());
    TFrmCadPDV dlg(*c.p);
    // The button deletes the register's current row, so the row is chosen through the register and
    // not by clicking in the grid.
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("2")));
    // The answer is queued before the click, because the question is asked and answered while the
    // click is still being handled.
    c.g.respostas << sim;
    dlg.BtnApagaPDV->click();

    QCOMPARE(c.g.perguntas.size(), 1);
    QCOMPARE(c.g.perguntas[0].texto, QStringLiteral("Tem certeza que deseja excluir o registro?"));
    QCOMPARE(c.g.perguntas[0].titulo, QStringLiteral("Resposta Requerida"));
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO FROM CAD_PDV ORDER BY CODIGO")),
             sim ? QStringList({QStringLiteral("1")}) : QStringList({QStringLiteral("1"), QStringLiteral("2")}));
    // The grid must follow the table: one row left after a yes, both still there after a no.
    QCOMPARE(dlg.DBGrid1->modelo()->rowCount(), sim ? 1 : 2);
    QVERIFY(c.g.caixasErro.isEmpty());
}

void TesteCadPDV::apagaCadastroVazioNaoPergunta()
{
    Cena c;
    // The empty list replaces the default two rows, so the register opens with no current row to
    // delete.
    QVERIFY(c.prepara({}));
    TFrmCadPDV dlg(*c.p);
    dlg.BtnApagaPDV->click();
    QVERIFY(c.g.perguntas.isEmpty());
    QVERIFY(c.g.caixasErro.isEmpty());
    QCOMPARE(c.linhas(), 0);
}

void TesteCadPDV::linhaGravadaAoMudarDeLinha()
{
    Cena c;
    QVERIFY(c.prepara({{1, QStringLiteral("1")}, {2, QStringLiteral("1")}, {3, QStringLiteral("1")}}));
    TFrmCadPDV dlg(*c.p);
    GradePDV *grade = dlg.DBGrid1;
    ModeloPDV *m = grade->modelo();
    const int nome = coluna(m, QStringLiteral("NOME"));

    QVERIFY(digita(m, 0, QStringLiteral("NOME"), QStringLiteral("Balcão")));
    // Typing only puts the register into Edit; the table keeps the old name until the current row
    // changes, which is what writes it.
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Edit);
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 1")), QStringLiteral("CAIXA1"));
    grade->setCurrentIndex(m->index(1, nome));
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 1")), QStringLiteral("Balcão"));
    // The register counts records from 1 and the model counts rows from 0, so model row 1 is
    // record 2.
    QCOMPARE(c.p->registro().cadastro().recNo(), 2);
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);

    // A row the database refuses: the error box, and the grid stays on it.
    QVERIFY(digita(m, 1, QStringLiteral("CODIGO"), QStringLiteral("3")));
    // Code 3 belongs to the third row, so the write that this move sets off is refused, and the
    // register stays on record 2 with the edit still open.
    grade->setCurrentIndex(m->index(2, nome));
    QCOMPARE(c.g.caixasErro.size(), 1);
    QCOMPARE(c.p->registro().cadastro().recNo(), 2);
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Edit);
    // Checked with a retry, since the grid may return to the refused row only in a later pass of
    // the event loop.
    QTRY_COMPARE(grade->currentIndex().row(), 1);
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO FROM CAD_PDV ORDER BY CODIGO")),
             QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

void TesteCadPDV::teclasDaGrade()
{
    Cena c;
    QVERIFY(c.prepara());
    TFrmCadPDV dlg(*c.p);
    GradePDV *grade = dlg.DBGrid1;
    ModeloPDV *m = grade->modelo();

    // Insert opens a new row at the end, Escape gives it up.
    QTest::keyClick(grade, Qt::Key_Insert);
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Insert);
    QCOMPARE(m->rowCount(), 3);
    // The vertical header marks the row being inserted with an asterisk.
    QCOMPARE(m->headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("*"));
    QTest::keyClick(grade, Qt::Key_Escape);
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);
    QCOMPARE(m->rowCount(), 2);
    // Escape dropped the row from the grid, and the table shows that it was not written on the
    // way.
    QCOMPARE(c.linhas(), 2);

    // Ctrl+Delete deletes the current row after the same question.
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("1")));
    // The shortcut asks just as the button does, so it needs a queued answer too.
    c.g.respostas << true;
    QTest::keyClick(grade, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(c.g.perguntas.size(), 1);
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO FROM CAD_PDV")), QStringList({QStringLiteral("2")}));
    QCOMPARE(m->rowCount(), 1);

    // The main list's grid ignores them.
    GradePDV lista(c.p->registro().cadastro(), ModeloPDV::Titulos::Lista);
    QTest::keyClick(&lista, Qt::Key_Insert);
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);
}

void TesteCadPDV::gradesMostramOMesmoCadastro()
{
    Cena c;
    QVERIFY(c.prepara({{1, QStringLiteral("1")}, {2, QStringLiteral("0")}, {3, QStringLiteral("1")}}));
    // Both grids are built over the same register object, and the test does not connect them to
    // each other: what passes between them goes through its position and its values.
    GradePDV lista(c.p->registro().cadastro(), ModeloPDV::Titulos::Lista);
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *ml = lista.modelo();
    ModeloPDV *me = dlg.DBGrid1->modelo();

    // The main list: read-only, whole rows, its own titles and widths.
    QVERIFY(!(ml->flags(ml->index(0, 0)) & Qt::ItemIsEditable));
    QCOMPARE(lista.selectionBehavior(), QAbstractItemView::SelectRows);
    QStringList titulos;
    for (int i = 0; i < ml->columnCount(); ++i)
        titulos << ml->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(titulos, QStringList({"Código", "Nome do PDV", "Endereço IP", "Endereco da Base (nao coloque o ip junto)",
                                   "Data Sinc.", "Hora Sinc.", "ONLINE"}));
    QCOMPARE(lista.columnWidth(coluna(ml, QStringLiteral("NOME"))), 250);
    // END_BASE: at least its 193 pixels, and its whole title.
    const int base = coluna(ml, QStringLiteral("END_BASE"));
    QVERIFY(lista.columnWidth(base) >= 193);
    // The title's width depends on the font, so 193 is only a lower bound; the column must also be
    // as wide as the header asks for.
    QVERIFY(lista.columnWidth(base) >= lista.horizontalHeader()->sectionSizeHint(base));

    // Moving in the editor moves the main list.
    dlg.DBGrid1->setCurrentIndex(me->index(2, 1));
    QCOMPARE(c.p->registro().cadastro().recNo(), 3);
    QCOMPARE(lista.currentIndex().row(), 2);
    // A value typed in the editor shows in the list at once, colour included.
    QVERIFY(digita(me, 2, QStringLiteral("ONLINE"), QStringLiteral("0")));
    // The list shows the value while the row is still being edited, before it has been written to
    // the table.
    QCOMPARE(ml->data(ml->index(2, coluna(ml, QStringLiteral("ONLINE"))), Qt::DisplayRole).toString(), QStringLiteral("0"));
    QCOMPARE(ml->data(ml->index(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    // Selecting in the main list moves the register.
    lista.setCurrentIndex(ml->index(0, 0));
    QCOMPARE(c.p->registro().cadastro().recNo(), 1);
    // Row 3 was prepared with ONLINE 1. Leaving it from the list wrote the 0 typed in the editor,
    // so a pending edit is saved whichever grid makes the move.
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT ONLINE FROM CAD_PDV WHERE CODIGO = 3")), QStringLiteral("0"));
    QCOMPARE(dlg.DBGrid1->currentIndex().row(), 0);
}

// "&Editar Dados" makes the grid editable again after "Grava".
void TesteCadPDV::editarDepoisDeGravar()
{
    Cena c;
    QVERIFY(c.prepara());
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();
    // Saving with nothing changed still locks the grid, and that gives the edit button something
    // to undo.
    dlg.BtnGravaPDV->click();
    QVERIFY(dlg.DBGrid1->somenteLeitura());
    dlg.BtnEditar->click();
    QVERIFY(!dlg.DBGrid1->somenteLeitura());
    QVERIFY(m->flags(m->index(0, coluna(m, QStringLiteral("IP")))) & Qt::ItemIsEditable);
    QVERIFY(digita(m, 0, QStringLiteral("IP"), QStringLiteral("10.0.0.9")));
    dlg.BtnGravaPDV->click();
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT IP FROM CAD_PDV WHERE CODIGO = 1")), QStringLiteral("10.0.0.9"));
    QVERIFY(c.g.caixasErro.isEmpty());
}

// Blanks alone count as no name. Both a new row and one that already had a name are tried, since
// the first is in Insert and the second in Edit when it is saved.
void TesteCadPDV::nomeEmBrancoRecusado_data()
{
    QTest::addColumn<int>("linha");   // 2: a new row; 0: the first row edited
    QTest::addColumn<QString>("nome");
    QTest::newRow("novo sem nome") << 2 << "";
    QTest::newRow("novo só com espaços") << 2 << "   ";
    QTest::newRow("nome apagado") << 0 << "";
    QTest::newRow("nome trocado por espaços") << 0 << " ";
}

// A row without a name would have the queue root as its queue folder: the
// editor refuses it in the operator's language and keeps it in editing.
void TesteCadPDV::nomeEmBrancoRecusado()
{
    QFETCH(int, linha);
    QFETCH(QString, nome);
    Cena c;
    QVERIFY(c.prepara());
    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();
    // The code and the IP are filled in so that the blank name is all there is to refuse.
    if (linha == 2) {
        dlg.BtnNovoPDV->click();
        QVERIFY(digita(m, 2, QStringLiteral("CODIGO"), QStringLiteral("5")));
        QVERIFY(digita(m, 2, QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
    }
    QVERIFY(digita(m, linha, QStringLiteral("NOME"), nome));
    dlg.BtnGravaPDV->click();
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY2(c.g.caixasErro[0].contains(QStringLiteral("O NOME DO PDV NÃO PODE FICAR EM BRANCO")),
             qPrintable(c.g.caixasErro[0]));
    // Neither the new row nor the emptied name reached the table.
    QCOMPARE(teste::linhas(c.ret, QStringLiteral("SELECT CODIGO, NOME FROM CAD_PDV ORDER BY CODIGO")),
             (QStringList{"1|CAIXA1", "2|CAIXA2"}));
    QVERIFY(c.p->registro().cadastro().state() != db::RecordState::Browse);
}

// The first column uses a small notation, read by the test's second loop: a trailing slash makes
// an empty folder, "=arquivo" puts a plain file where the new folder should be, "-" makes nothing,
// and anything else is a file inside the folder. Empty folders do not stand in the way of a move,
// but a single file does, even one down in SQL_ERROR.
void TesteCadPDV::renomearLevaAFila_data()
{
    QTest::addColumn<QStringList>("daNova");     // what the new folder holds before ("-": none)
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("recusa");         // part of the refusal
    QTest::newRow("pasta nova não existe") << QStringList{QStringLiteral("-")} << true << QString();
    QTest::newRow("pasta nova só com pastas vazias") << QStringList{QStringLiteral("SQL_ERROR/")} << true << QString();
    QTest::newRow("pasta nova com arquivos seus") << QStringList{QStringLiteral("DELA.TXT")} << false
                                                  << QStringLiteral("JÁ EXISTE E TEM 1 ARQUIVO DELA");
    QTest::newRow("pasta nova com erros seus") << QStringList{QStringLiteral("SQL_ERROR/4589.TXT")} << false
                                               << QStringLiteral("JÁ EXISTE E TEM 1 ARQUIVO DELA");
    QTest::newRow("um arquivo no caminho da pasta") << QStringList{QStringLiteral("=arquivo")} << false
                                                    << QStringLiteral("NÃO PODE SER CRIADA");
}

// Renaming a PDV whose queue holds files (waiting, in SQL_ERROR, one on its
// way out) moves them all to the new name's folder; a new folder that
// cannot take them refuses the name, and nothing moves.
void TesteCadPDV::renomearLevaAFila()
{
    QFETCH(QStringList, daNova);
    QFETCH(bool, move);
    QFETCH(QString, recusa);
    Cena c;
    QVERIFY(c.prepara());
    const QString velha = pastaDaFila(QStringLiteral("CAIXA1"));
    const QString nova = pastaDaFila(QStringLiteral("CAIXA 1 B"));
    // Written in the order arquivosEm() sorts them, so it can be compared directly. The four
    // entries are also the number the refusal has to report, the hidden one and the one in
    // SQL_ERROR included.
    const QStringList naFila{QStringLiteral(".EMPRESA.TXT.retirado"), QStringLiteral("CLIENTES.TXT"),
                             QStringLiteral("EMPRESA.TXT"), QStringLiteral("SQL_ERROR/4589.TXT")};
    for (const QString &a : naFila)
        escreve(velha + QLatin1Char('/') + a);
    for (const QString &a : daNova) {
        if (a == QLatin1String("=arquivo")) {
            // Only the parent folder is made, so that the new folder's own path is free for the
            // plain file.
            QDir().mkpath(QFileInfo(nova).path());
            QFile f(nova);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (a.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(nova + QLatin1Char('/') + a);
        } else if (a != QLatin1String("-")) {
            escreve(nova + QLatin1Char('/') + a);
        }
    }
    // Taken before the save, so that a refusal can be shown to have left the new folder's files as
    // they were.
    const QStringList daNovaAntes = arquivosEm(nova);

    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();
    QVERIFY(digita(m, 0, QStringLiteral("NOME"), QStringLiteral("CAIXA 1 B")));
    dlg.BtnGravaPDV->click();

    const QString nome = teste::consulta(c.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 1"));
    if (move) {
        QVERIFY2(c.g.caixasErro.isEmpty(), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
        QCOMPARE(nome, QStringLiteral("CAIXA 1 B"));
        QCOMPARE(arquivosEm(nova), naFila);
        // "-" means that the old folder itself is gone, not merely emptied.
        QCOMPARE(arquivosEm(velha), QStringList{QStringLiteral("-")});
        QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("A FILA DO PDV 1 FOI PARA A PASTA DO NOME NOVO")));
    } else {
        QCOMPARE(c.g.caixasErro.size(), 1);
        // The refusal gives both sides: why the new folder cannot take the queue, and how many
        // files wait in the old one.
        QVERIFY2(c.g.caixasErro[0].contains(recusa) && c.g.caixasErro[0].contains(QStringLiteral("TEM 4 ARQUIVOS")),
                 qPrintable(c.g.caixasErro[0]));
        QCOMPARE(nome, QStringLiteral("CAIXA1"));
        QCOMPARE(arquivosEm(velha), naFila);
        QCOMPARE(arquivosEm(nova), daNovaAntes);
        // The row is still in Edit after the refusal, so the operator can type another name.
        QVERIFY(c.p->registro().cadastro().state() == db::RecordState::Edit);
    }
}

// The folder cannot be renamed once the row is written (the queue root
// refuses changes): the row gets its old name back and every file stays.
void TesteCadPDV::renomearQueNaoMoveMantemONome()
{
    Cena c;
    QVERIFY(c.prepara());
    const QString velha = pastaDaFila(QStringLiteral("CAIXA1"));
    escreve(velha + QStringLiteral("/EMPRESA.TXT"));
    const QString raizDaFila = QFileInfo(velha).path();
    // The immutable flag stops entries of the queue root from being created, removed or renamed,
    // even by root, for whom ordinary permission bits would not do. The file in CAIXA1 is written
    // beforehand. Where chattr is missing or refused, the result is not 0 and the test is skipped.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), raizDaFila}) != 0)
        QSKIP("needs chattr +i (root, a file system that has it)");
    // A failed check returns from the test at once, so the flag is taken off by a guard on every
    // way out; left on, it would keep the folder from being cleared away. The guard comes after
    // the skip, so it runs only when the flag was set.
    const auto solta = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), raizDaFila}); });

    TFrmCadPDV dlg(*c.p);
    ModeloPDV *m = dlg.DBGrid1->modelo();
    QVERIFY(digita(m, 0, QStringLiteral("NOME"), QStringLiteral("CAIXA 1 B")));
    dlg.BtnGravaPDV->click();

    QCOMPARE(c.g.caixasErro.size(), 1);
    // One box has to say both things: that the queue could not be moved and that the old name
    // stands.
    QVERIFY2(c.g.caixasErro[0].contains(QStringLiteral("NÃO FOI POSSÍVEL MOVER A FILA DO PDV \"CAIXA1\""))
                 && c.g.caixasErro[0].contains(QStringLiteral("O NOME DO PDV CONTINUA \"CAIXA1\"")),
             qPrintable(c.g.caixasErro[0]));
    QCOMPARE(teste::consulta(c.ret, QStringLiteral("SELECT NOME FROM CAD_PDV WHERE CODIGO = 1")), QStringLiteral("CAIXA1"));
    // The grid is checked apart from the table, because it held the new name when the save began
    // and must show the old one again.
    QCOMPARE(m->data(m->index(0, coluna(m, QStringLiteral("NOME"))), Qt::DisplayRole).toString(), QStringLiteral("CAIXA1"));
    QCOMPARE(arquivosEm(velha), QStringList{QStringLiteral("EMPRESA.TXT")});
    QCOMPARE(arquivosEm(pastaDaFila(QStringLiteral("CAIXA 1 B"))), QStringList{QStringLiteral("-")});
}

// Supplies a main() with a QApplication, which the widgets need.
QTEST_MAIN(TesteCadPDV)
#include "test_cadpdv.moc"

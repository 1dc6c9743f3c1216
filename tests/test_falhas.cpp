// The program against faults and hostile input: a full disk under the
// writer, change-file names that would reach other rows or columns, a PDV
// path that leads back to the back office, a file replaced while it is
// applied, special files in a queue, and values that must keep their form on
// their way into text, number and date columns.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "core/erro.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sinc;

namespace {

const QString E1 = fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                    QStringLiteral("1"));

QByteArray bytesDe(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

// A back office with the PDV "CAIXA 1" (code 1, online) whose database is a
// fresh PDV database, or `base` when given; the unit connected, register open.
struct Loja : teste::Retaguarda {
    QString pdv;
    explicit Loja(const QString &base = QString())
    {
        pdv = base.isEmpty() ? teste::criaBanco(QStringLiteral("loja_pdv")) : base;
        registra(1, QStringLiteral("CAIXA 1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
        teste::escreveIni(teste::dsn(ret));
        p->LigarBancodeDados1Click();
        p->registro().basePDV().setDatabase(teste::dsn(pdv));
        g.limpa();
    }
    QString fila() const { return p->fila().pastaFila(QStringLiteral("CAIXA 1")); }
    // Puts a change file into the queue (bytes as given) and lists the queue.
    QString poe(const QString &nome, const QByteArray &bytes)
    {
        QDir().mkpath(fila());
        const QString caminho = fila() + QLatin1Char('/') + nome;
        QFile f(caminho);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        f.close();
        p->fila().atualizaVista();
        return caminho;
    }
    int indice(const QString &nome) const { return int(p->fila().vista().items().indexOf(nome)); }
};

} // namespace

class TesteFalhas : public QObject {
    Q_OBJECT
    QString m_montado;

private slots:
    void cleanup();
    void discoCheio();
    void campoChave_data();
    void campoChave();
    void pdvQueEARetaguarda_data();
    void pdvQueEARetaguarda();
    void substituidoDuranteOEnvio();
    void retiradoVoltaParaAFila_data();
    void retiradoVoltaParaAFila();
    void arquivosEspeciais_data();
    void arquivosEspeciais();
    void valoresComoTexto_data();
    void valoresComoTexto();
    void valoresNoIdiomaAtual();
    void codigoDeBarrasComoTexto();
    void produtosSemLinhas();
    void horaDaUltimaSincronia();
};

void TesteFalhas::cleanup()
{
    if (!m_montado.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_montado});
        m_montado.clear();
    }
}

// A change file is replaced only by a complete new one: with the queue on a
// full file system the old file stays whole and the command exits 1.
void TesteFalhas::discoCheio()
{
    Loja loja;
    teste::executa(loja.ret, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (1, 'Antiga')"));
    teste::executa(loja.ret, QStringLiteral("insert into EMPRESA_2 (CODIGO, REGIME) values (1, 1)"));
    const QString exportar = loja.p->fila().pastaFila(QString());
    QVERIFY(QDir().mkpath(exportar));
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                   QStringLiteral("size=64k"), QStringLiteral("tmpfs"), exportar})
        != 0)
        QSKIP("cannot mount a small tmpfs here (needs root): the full-disk case is not tested");
    m_montado = exportar;

    const teste::Execucao antes = teste::rodaPrograma({QStringLiteral("carga"), QStringLiteral("empresa"),
                                                       QStringLiteral("--pdv"), QStringLiteral("1")});
    QCOMPARE(antes.codigo, 0);
    const QString arquivo = loja.fila() + QLatin1Char('/') + E1;
    const QByteArray velho = bytesDe(arquivo);
    QVERIFY(velho.contains("FANTASIA=Antiga\r\n"));

    // Fill the file system to the last byte.
    QFile enche(exportar + QStringLiteral("/enche"));
    QVERIFY(enche.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray bloco(1024, 'x');
    while (enche.write(bloco) > 0) {
    }
    enche.close();

    teste::executa(loja.ret, QStringLiteral("update EMPRESA set FANTASIA = 'Nova' where CODIGO = 1"));
    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("carga"), QStringLiteral("empresa"),
                                                   QStringLiteral("--pdv"), QStringLiteral("1")});
    QCOMPARE(r.codigo, 1);
    QVERIFY2(r.erros.contains(QStringLiteral("NÃO FOI POSSÍVEL GRAVAR NA FILA DO PDV CAIXA 1")), qPrintable(r.erros));
    QCOMPARE(bytesDe(arquivo), velho);
    // Nothing half-written is left behind, not even hidden.
    QCOMPARE(QDir(loja.fila()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Room again: the same command queues the new state.
    QVERIFY(QFile::remove(exportar + QStringLiteral("/enche")));
    QCOMPARE(teste::rodaPrograma({QStringLiteral("carga"), QStringLiteral("empresa"), QStringLiteral("--pdv"),
                                  QStringLiteral("1")}).codigo, 0);
    QVERIFY(bytesDe(arquivo).contains("FANTASIA=Nova\r\n"));
}

void TesteFalhas::campoChave_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QStringList>("restam");   // empty: the file fails, every row stays
    QTest::newRow("dígito") << "1" << "1" << QStringList();
    QTest::newRow("variável de contexto") << "CURRENT_USER" << "SYSDBA" << QStringList();
    QTest::newRow("coluna de outra tabela") << "COD_BARRAS" << "1" << QStringList();
    QTest::newRow("coluna que ninguém tem") << "NAO_EXISTE" << "1" << QStringList();
    QTest::newRow("coluna da tabela") << "CODIGO" << "1" << QStringList{"2", "3"};
    QTest::newRow("coluna em minúsculas") << "nome" << "Dois" << QStringList{"1", "3"};
}

// The key column must be a column of the named table in the PDV; anything
// else fails as a file with an unknown table does.
void TesteFalhas::campoChave()
{
    QFETCH(QString, campo);
    QFETCH(QString, chave);
    QFETCH(QStringList, restam);
    Loja loja;
    for (int i = 1; i <= 3; ++i)
        teste::executa(loja.pdv, QStringLiteral("insert into CAD_CLIENTES (CODIGO, NOME) values (%1, '%2')")
                                     .arg(i).arg(QStringList{"Um", "Dois", "Tres"}.at(i - 1)));
    const QString nome = fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QStringLiteral("X"), campo, chave);
    QVERIFY(!loja.poe(nome, QByteArray()).isEmpty());

    const bool aplicou = loja.p->fila().aplicaEntrada(loja.indice(nome));
    const QStringList linhas = teste::linhas(loja.pdv, QStringLiteral("select CODIGO from CAD_CLIENTES order by CODIGO"));
    if (restam.isEmpty()) {
        QVERIFY(!aplicou);
        QCOMPARE(linhas, (QStringList{"1", "2", "3"}));
        QVERIFY(loja.g.eventos.last().startsWith(QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
        QVERIFY(!loja.g.contem(Log::Eventos, QStringLiteral("SUCESSO")));
        QVERIFY(QFile::exists(loja.fila() + QLatin1Char('/') + nome));
    } else {
        QVERIFY(aplicou);
        QCOMPARE(linhas, restam);
        QVERIFY(!QFile::exists(loja.fila() + QLatin1Char('/') + nome));
    }
}

void TesteFalhas::pdvQueEARetaguarda_data()
{
    QTest::addColumn<QString>("caminho");   // END_BASE; @RET@ is the back office's path
    QTest::addColumn<bool>("recusa");
    QTest::newRow("o mesmo caminho") << "@RET@" << true;
    QTest::newRow("caminho com ./ e //") << "@DIR@/.//@ARQ@" << true;
    QTest::newRow("pasta por link simbólico") << "@LINK@/@ARQ@" << true;
    QTest::newRow("segundo nome do arquivo (link físico)") << "@DIR@/mesmo.fdb" << true;
    QTest::newRow("cópia do arquivo (outro banco)") << "@DIR@/copia.fdb" << false;
}

// Before anything is written to a PDV database, it must not be the back
// office's: the staff load with such a PDV is refused and the back office's
// staff stays as it was.
void TesteFalhas::pdvQueEARetaguarda()
{
    QFETCH(QString, caminho);
    QFETCH(bool, recusa);
    teste::raiz();
    const QString ret = teste::criaBanco(QStringLiteral("ret_pdv"), QStringLiteral("retaguarda"));
    QVERIFY(!ret.isEmpty());
    teste::executa(ret, QStringLiteral("insert into CAD_FUNCIONARIOS (CODIGO, NOME, SALARIO) values (1, 'Ana', 1000)"));
    const QFileInfo fi(ret);
    const QString dir = fi.absolutePath();
    const QString link = teste::pastaExecucao() + QStringLiteral("/link-dados");
    const QString mesmo = dir + QStringLiteral("/mesmo.fdb"), copia = dir + QStringLiteral("/copia.fdb");
    QFile::remove(link);
    QFile::remove(mesmo);
    QFile::remove(copia);
    QVERIFY(QFile::link(dir, link));
    QCOMPARE(::link(QFile::encodeName(ret).constData(), QFile::encodeName(mesmo).constData()), 0);
    QVERIFY(QFile::copy(ret, copia));
    QVERIFY(QFile::setPermissions(copia, QFile::permissions(ret) | QFileDevice::ReadOther | QFileDevice::WriteOther));
    caminho.replace(QStringLiteral("@RET@"), ret)
        .replace(QStringLiteral("@DIR@"), dir)
        .replace(QStringLiteral("@ARQ@"), fi.fileName())
        .replace(QStringLiteral("@LINK@"), link);
    teste::executa(ret, QStringLiteral("insert into CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                       "values (1, 'CAIXA 1', '127.0.0.1', '%1', 1)").arg(caminho));
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    p.apontaRetaguarda(ret);
    p.LigarBancodeDados1Click();
    g.limpa();

    p.despacha([&] { teste::carga(p, QStringLiteral("funcionarios")); });
    const QString funcionarios = QStringLiteral("select CODIGO, NOME, SALARIO from CAD_FUNCIONARIOS");
    if (recusa) {
        QCOMPARE(g.caixasErro.size(), 1);
        QVERIFY2(g.caixasErro.first().contains(QStringLiteral("É O PRÓPRIO BANCO DA RETAGUARDA")),
                 qPrintable(g.caixasErro.first()));
        QVERIFY(!p.registro().basePDV().connected());
        QVERIFY(!g.contem(Log::Eventos, QStringLiteral("SINCRONISMO COMPLETO")));
        QCOMPARE(teste::linhas(ret, funcionarios), QStringList{"1|Ana|1000.00"});
    } else {
        QVERIFY2(g.caixasErro.isEmpty(), qPrintable(g.caixasErro.join('\n')));
        // The row is changed in place: a column the load does not write keeps its value.
        QCOMPARE(teste::linhas(copia, funcionarios), QStringList{"1|Ana|1000.00"});
        QCOMPARE(teste::linhas(ret, funcionarios), QStringList{"1|Ana|1000.00"});
    }
}

// The writer replaces a file while the applier works on it (a PDV trigger
// waits on a lock, so the replacement comes after the file was read and
// before the change is committed): the PDV gets the values that were read,
// and the new file stays queued for the next turn.
void TesteFalhas::substituidoDuranteOEnvio()
{
    Loja loja;
    teste::script(loja.pdv, QStringLiteral(
        "create table TRAVA (N integer);\n"
        "insert into TRAVA values (0);\n"
        "set term ^;\n"
        "create trigger EMPRESA_ESPERA for EMPRESA before insert as begin update TRAVA set N = N + 1; end^\n"
        "set term ;^\n"
        "commit;\n"));
    const QString caminho = loja.poe(E1, fila::codifica({QStringLiteral("CODIGO=1"), QStringLiteral("FANTASIA=Velha")}));
    QVERIFY(!caminho.isEmpty());

    db::Connection trava;
    trava.setDatabase(teste::dsn(loja.pdv));
    trava.setUser(QStringLiteral("SYSDBA"));
    trava.setPassword(teste::senha());
    trava.startTransaction();
    db::Query bloqueia(trava);
    bloqueia.setSql({QStringLiteral("update TRAVA set N = N + 1")});
    bloqueia.execSql();

    const int in = inotify_init1(IN_CLOEXEC);
    QVERIFY(in >= 0);
    QVERIFY(inotify_add_watch(in, QFile::encodeName(loja.fila()).constData(), IN_CLOSE_NOWRITE) >= 0);
    std::atomic<bool> substituiu{false};
    std::thread escritor([&] {
        // Wait until the applier has read the file, replace it as the writer
        // does, then let the applier go on.
        char buf[4096];
        pollfd pfd{in, POLLIN, 0};
        bool lido = false;
        while (!lido && ::poll(&pfd, 1, 30000) > 0) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            for (ssize_t i = 0; i < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + i);
                if (ev->len && QFile::decodeName(ev->name) == E1)
                    lido = true;
                i += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        if (lido) {
            fila::gravaArquivo(caminho, {QStringLiteral("CODIGO=1"), QStringLiteral("FANTASIA=Nova")});
            substituiu = true;
        }
        trava.rollback();
    });
    const bool aplicou = loja.p->fila().aplicaEntrada(loja.indice(E1));
    escritor.join();
    ::close(in);

    QVERIFY(substituiu);
    QVERIFY(aplicou);
    QCOMPARE(teste::consulta(loja.pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")),
             QStringLiteral("Velha"));
    QVERIFY2(QFile::exists(caminho), "the new file left the queue");
    QCOMPARE(fila::leArquivo(caminho), (QStringList{"CODIGO=1", "FANTASIA=Nova"}));
    QCOMPARE(loja.p->fila().vista().items(), QStringList{E1});
    QVERIFY(loja.g.contem(Log::Eventos, QStringLiteral("SUBSTITUÍDO DURANTE O ENVIO")));
    QCOMPARE(QDir(loja.fila()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The next turn sends the new state and empties the queue.
    QVERIFY(loja.p->fila().aplicaEntrada(0));
    QCOMPARE(teste::consulta(loja.pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")),
             QStringLiteral("Nova"));
    QVERIFY(!QFile::exists(caminho));
}

void TesteFalhas::retiradoVoltaParaAFila_data()
{
    QTest::addColumn<bool>("nomeOcupado");   // a newer file took the name meanwhile
    QTest::newRow("nome livre: volta") << false;
    QTest::newRow("nome ocupado: fica o mais novo") << true;
}

// A run that ended while a file was on its way out of the queue (hidden,
// ".<name>.retirado") must not lose it: the queue view puts it back.
void TesteFalhas::retiradoVoltaParaAFila()
{
    QFETCH(bool, nomeOcupado);
    Loja loja;
    QDir().mkpath(loja.fila());
    const QByteArray velho = fila::codifica({QStringLiteral("CODIGO=1"), QStringLiteral("FANTASIA=Velha")});
    const QByteArray novo = fila::codifica({QStringLiteral("CODIGO=1"), QStringLiteral("FANTASIA=Nova")});
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA 1/.") + E1 + QStringLiteral(".retirado"), velho);
    if (nomeOcupado)
        teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA 1/") + E1, novo);

    // A new run over the same root folder.
    loja.p = std::make_unique<TFrmPrincipal>(loja.g, Config::doAmbiente());
    loja.p->apontaRetaguarda(loja.ret);
    loja.p->LigarBancodeDados1Click();
    QCOMPARE(loja.p->fila().vista().items(), QStringList{E1});
    QCOMPARE(bytesDe(loja.fila() + QLatin1Char('/') + E1), nomeOcupado ? novo : velho);
    QCOMPARE(QDir(loja.fila()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TesteFalhas::arquivosEspeciais_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<bool>("naFila");   // listed as a queue entry
    QTest::newRow("link para FIFO") << "fifo-link" << false;
    QTest::newRow("link para /dev/zero") << "zero-link" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("arquivo de 65 MB") << "grande" << true;
}

// Only regular files are queue entries, and none is read whole past 64 MB:
// nothing here blocks the cycle or eats the memory.
void TesteFalhas::arquivosEspeciais()
{
    QFETCH(QString, tipo);
    QFETCH(bool, naFila);
    Loja loja;
    QDir().mkpath(loja.fila());
    const QString caminho = loja.fila() + QLatin1Char('/') + E1;
    const QString fifo = teste::pastaExecucao() + QStringLiteral("/fifo");
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    if (tipo == QLatin1String("fifo-link"))
        QVERIFY(QFile::link(fifo, caminho));
    else if (tipo == QLatin1String("zero-link"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), caminho));
    else if (tipo == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(caminho).constData(), 0666), 0);
    else {
        QFile f(caminho);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("CODIGO=1\r\n") == 10);
        QVERIFY(f.resize(65 << 20));   // sparse: no disk needed
    }
    loja.p->fila().atualizaVista();
    QCOMPARE(loja.p->fila().vista().count(), naFila ? 1 : 0);

    // Read even though it is no entry (as if swapped in after the listing):
    // refused at once, whatever it is.
    try {
        fila::leBytes(caminho);
        QFAIL("read a file that is not a regular file of at most 64 MB");
    } catch (const Erro &e) {
        QVERIFY2(e.message().contains(naFila ? QStringLiteral("grande demais") : QStringLiteral("não é um arquivo comum")),
                 qPrintable(e.message()));
    }

    // A send cycle over this queue ends; a big entry fails as a file and stays.
    loja.p->TIMER_ENVIATimer();
    QCOMPARE(loja.g.caixasErro.size(), naFila ? 1 : 0);
    QVERIFY(QFileInfo(caminho).exists() || QFileInfo(caminho).isSymLink());
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("EMPRESA")), 0);
}

void TesteFalhas::valoresComoTexto_data()
{
    QTest::addColumn<QString>("idioma");
    QTest::newRow("pt_BR") << "pt_BR.UTF-8";
    QTest::newRow("en_US") << "en_US.UTF-8";
    QTest::newRow("C") << "C";
}

// Each locale needs a process of its own (the regional settings are read
// once): the table below runs in this executable started again under it.
void TesteFalhas::valoresComoTexto()
{
    QFETCH(QString, idioma);
    QProcess filho;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QStringLiteral("LC_ALL"), idioma);
    amb.insert(QStringLiteral("LANG"), idioma);
    amb.insert(QStringLiteral("SINC_TESTE_IDIOMA"), idioma);
    filho.setProcessEnvironment(amb);
    filho.setProcessChannelMode(QProcess::MergedChannels);
    filho.start(QCoreApplication::applicationFilePath(), {QStringLiteral("valoresNoIdiomaAtual")});
    QVERIFY(filho.waitForFinished(300000));
    const QString saida = QString::fromUtf8(filho.readAll());
    QVERIFY2(filho.exitStatus() == QProcess::NormalExit && filho.exitCode() == 0, qPrintable(saida));
    QVERIFY2(saida.contains(QStringLiteral("PASS   : TesteFalhas::valoresNoIdiomaAtual()")), qPrintable(saida));
}

// Values read as text and written as text (the change files), copied field
// to parameter (the loads) and, for numbers, set as a number into a text
// parameter (the product batch). A number never takes an exponent; dates,
// times and timestamps read back whatever the locale.
void TesteFalhas::valoresNoIdiomaAtual()
{
    if (!qEnvironmentVariableIsSet("SINC_TESTE_IDIOMA"))
        QSKIP("run by valoresComoTexto under pt_BR, en_US and C");
    const QString banco = teste::criaBanco(QStringLiteral("valores"));
    QVERIFY(!banco.isEmpty());
    teste::script(banco, QStringLiteral(
        "create table ORIGEM (DUPLO double precision, SIMPLES float, GRANDE bigint, FRACAO numeric(15,4),\n"
        "  DATA date, HORA time, MOMENTO timestamp);\n"
        "create table DESTINO (TEXTO varchar(40), NUMERO numeric(18,4), DUPLO double precision, DATA date,\n"
        "  HORA time, MOMENTO timestamp);\n"
        "commit;\n"));

    struct Caso {
        const char *origem, *valor, *destino, *esperado;   // esperado in the fixed form of teste::linhas
    };
    // In a text column the decimal separator is the locale's: "." below stands for it.
    QStringList falhas;
    const Caso casos[] = {
        {"DUPLO", "100000", "TEXTO", "100000"},
        {"DUPLO", "7890000000000", "TEXTO", "7890000000000"},
        {"DUPLO", "0.1", "TEXTO", "0.1"},
        {"DUPLO", "0.0000001", "TEXTO", "0.0000001"},
        {"DUPLO", "-123456.789", "TEXTO", "-123456.789"},
        {"DUPLO", "1e20", "TEXTO", "100000000000000000000"},
        {"SIMPLES", "100000", "TEXTO", "100000"},
        {"GRANDE", "7890000000000", "TEXTO", "7890000000000"},
        {"FRACAO", "1500.5", "TEXTO", "1500.5"},
        {"DUPLO", "0.0000001", "NUMERO", "0.0000"},
        {"DUPLO", "123456.789", "NUMERO", "123456.7890"},
        {"DUPLO", "1e14", "NUMERO", "100000000000000.0000"},
        {"DUPLO", "1e20", "DUPLO", "1e+20"},
        {"FRACAO", "1500.5", "NUMERO", "1500.5000"},
        {"DATA", "'2021-02-03'", "DATA", "2021-02-03"},
        {"DATA", "'2021-02-03'", "MOMENTO", "2021-02-03 00:00:00"},
        {"HORA", "'04:05:06'", "HORA", "04:05:06"},
        {"MOMENTO", "'2021-02-03 04:05:06'", "MOMENTO", "2021-02-03 04:05:06"},
        {"MOMENTO", "'2021-12-31 23:59:58.5'", "MOMENTO", "2021-12-31 23:59:58.5000"},
    };
    const QString ponto = QLocale::system().decimalPoint();

    db::Connection c;
    c.setDatabase(teste::dsn(banco));
    c.setUser(QStringLiteral("SYSDBA"));
    c.setPassword(teste::senha());
    for (const Caso &k : casos) {
        const QString origem = QLatin1String(k.origem), destino = QLatin1String(k.destino);
        QString esperado = QLatin1String(k.esperado);
        if (destino == QLatin1String("TEXTO"))
            esperado.replace(QLatin1Char('.'), ponto);
        teste::executa(banco, QStringLiteral("delete from ORIGEM"));
        teste::executa(banco, QStringLiteral("insert into ORIGEM (%1) values (%2)").arg(origem, QLatin1String(k.valor)));
        db::Query q(c);
        q.setSql({QStringLiteral("select * from ORIGEM")});
        q.open();
        const db::Field campo = q.field(origem);

        QStringList caminhos{QStringLiteral("texto"), QStringLiteral("campo")};
        if (origem == QLatin1String("DUPLO") && destino == QLatin1String("TEXTO"))
            caminhos << QStringLiteral("numero");
        for (const QString &caminho : caminhos) {
            teste::executa(banco, QStringLiteral("delete from DESTINO"));
            const QString onde = QStringLiteral("%1 -> %2 (%3) por %4").arg(origem, destino, QLatin1String(k.valor), caminho);
            try {
                if (caminho == QLatin1String("texto")) {
                    db::Query novo(c);
                    novo.setSql({QStringLiteral("select * from DESTINO where 1=2")});
                    novo.open();
                    novo.insert();
                    novo.field(destino).setAsString(campo.asString());
                    novo.post();
                } else {
                    db::Query ins(c);
                    ins.setSql({QStringLiteral("insert into DESTINO (%1) values (:%1)").arg(destino)});
                    if (caminho == QLatin1String("campo"))
                        ins.param(destino).setFromField(campo);
                    else
                        ins.param(destino).setAsFloat(campo.asFloat());
                    ins.execSql();
                }
            } catch (const db::Error &e) {
                falhas << onde + QStringLiteral(": ") + e.message();
                continue;
            }
            const QString obtido = teste::consulta(banco, QStringLiteral("select %1 from DESTINO").arg(destino));
            if (obtido != esperado)
                falhas << onde + QStringLiteral(": ") + obtido + QStringLiteral(" != ") + esperado;
        }
    }
    QVERIFY2(falhas.isEmpty(), qPrintable(falhas.join(QLatin1Char('\n'))));
}

// The product batch matches on the barcode: a PDV that keeps it as text
// must get the same text it already holds ("100000", not "1e+05").
void TesteFalhas::codigoDeBarrasComoTexto()
{
    Loja loja;
    // The primary key's constraint name is the server's: find and drop it.
    const QString pk = teste::consulta(loja.pdv, QStringLiteral(
        "select trim(RDB$CONSTRAINT_NAME) from RDB$RELATION_CONSTRAINTS "
        "where RDB$RELATION_NAME = 'CAD_PRODUTOS' and RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"));
    if (!pk.isEmpty())
        teste::executa(loja.pdv, QStringLiteral("alter table CAD_PRODUTOS drop constraint %1").arg(pk));
    teste::executa(loja.pdv, QStringLiteral("alter table CAD_PRODUTOS drop COD_BARRAS"));
    teste::executa(loja.pdv, QStringLiteral("alter table CAD_PRODUTOS add COD_BARRAS varchar(20)"));
    teste::executa(loja.pdv, QStringLiteral("insert into CAD_PRODUTOS (COD_BARRAS, MERCADORIA) values ('100000', 'Antigo')"));
    teste::executa(loja.ret, QStringLiteral("insert into CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) "
                                            "values (1, 100000, 'Novo', 0)"));
    teste::executa(loja.ret, QStringLiteral("insert into CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) "
                                            "values (2, 7890000000000, 'Outro', 0)"));
    loja.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    for (int vez = 0; vez < 2; ++vez) {
        QVERIFY(loja.p->despacha([&] { teste::carga(*loja.p, QStringLiteral("produtos")); }));
        QCOMPARE(teste::linhas(loja.pdv, QStringLiteral("select COD_BARRAS, MERCADORIA from CAD_PRODUTOS order by 1")),
                 (QStringList{"100000|Novo", "7890000000000|Outro"}));
    }
}

// With no product to send, the load neither looks up its source columns nor
// fails when one is missing.
void TesteFalhas::produtosSemLinhas()
{
    Loja loja;
    teste::executa(loja.ret, QStringLiteral("alter table CAD_PRODUTOS drop NCM"));
    teste::executa(loja.ret, QStringLiteral("insert into CAD_PRODUTOS (CODIGO, COD_BARRAS, BLOQUEADO) values (1, 789, 1)"));
    loja.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    QVERIFY(loja.p->despacha([&] { teste::carga(*loja.p, QStringLiteral("produtos")); }));
    QVERIFY2(loja.g.caixasErro.isEmpty(), qPrintable(loja.g.caixasErro.join('\n')));
    QVERIFY(loja.g.contem(Log::Eventos, QStringLiteral("Produtos sincronizados com sucesso! Total: 0 ")));
    QVERIFY(loja.g.contem(Log::Eventos, QStringLiteral(" - OK - SINCRONISMO COMPLETO [PRODUTOS]. CAIXA 1")));
}

// HORA_ULT_SINC holds the time in the long time format, to the second.
void TesteFalhas::horaDaUltimaSincronia()
{
    Loja loja;
    QVERIFY(!loja.poe(E1, fila::codifica({QStringLiteral("CODIGO=1")})).isEmpty());
    loja.p->TIMER_ENVIATimer();
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("EMPRESA")), 1);
    const QString hora = loja.col(1, QStringLiteral("HORA_ULT_SINC"));
    QTime t;
    QVERIFY2(db::text::toTime(hora, &t), qPrintable(hora));
    QCOMPARE(t.msec(), 0);
    QCOMPARE(hora, db::text::fromTime(t));
}

QTEST_GUILESS_MAIN(TesteFalhas)
#include "test_falhas.moc"

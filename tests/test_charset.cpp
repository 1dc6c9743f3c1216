// Text on the road between databases of any character set: what a load, a
// change file and the drift check leave in the PDV, byte by byte as the
// point-of-sale program reads it, with back offices and PDVs of character
// set NONE (Windows-1252 bytes, or the code page set) beside UTF8 and
// WIN1252 ones.
#include "queue/arquivo.h"
#include "support/fixture.h"

#include <QStringEncoder>
#include <QtTest>

namespace {

// In every code page of the cases; the second text of a case has letters of
// its page alone.
const QString kTexto = QString::fromUtf8("JOSÉ AÇAÍ ÿ");

// The bytes a database of that character set holds for the text (NONE: the
// store's code page).
QByteArray emBytes(const QString &charset, const QString &pagina, const QString &texto)
{
    if (charset == QLatin1String("UTF8"))
        return texto.toUtf8();
    QStringEncoder enc(charset == QLatin1String("WIN1252") ? "windows-1252" : pagina.toLatin1().constData());
    return enc.encode(texto);
}

QByteArray literal(const QByteArray &bytes) { return "'" + bytes + "'"; }

// A store of its own: a back office registering one PDV (1 "CAIXA 01"),
// both databases of the given character sets.
struct Loja {
    QString ret, pdv;
    Loja(const QString &retCs, const QString &pdvCs)
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("cs_ret"), QStringLiteral("retaguarda"), retCs);
        pdv = teste::criaBanco(QStringLiteral("cs_pdv"), QStringLiteral("pdv"), pdvCs);
        if (ret.isEmpty() || pdv.isEmpty())
            return;
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                           "VALUES (1, 'CAIXA 01', '127.0.0.1', '%1', 1)").arg(pdv));
    }
    // A change file of CAD_CLIENTES for the PDV's queue.
    void mudanca(qint64 codigo, const QString &nome) const
    {
        const QString arquivo = sinc::fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QStringLiteral("A"),
                                                       QStringLiteral("CODIGO"), QString::number(codigo));
        teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA 01/") + arquivo,
                              sinc::fila::codifica({QStringLiteral("CODIGO=%1").arg(codigo), QStringLiteral("NOME=") + nome}));
    }
    QByteArray nomeNoPdv(qint64 codigo) const
    {
        return teste::bytes(pdv, QStringLiteral("SELECT NOME FROM CAD_CLIENTES WHERE CODIGO = %1").arg(codigo));
    }
};

QMap<QString, QString> comPagina(const QString &pagina)
{
    QMap<QString, QString> m;
    m.insert(QStringLiteral("SINCRONIZADOR_CODE_PAGE"), pagina);
    return m;
}

} // namespace

class TesteCharset : public QObject {
    Q_OBJECT
private slots:
    void caminho_data();
    void caminho();
    void recusa_data();
    void recusa();
    void paginaDesconhecida();
};

void TesteCharset::caminho_data()
{
    QTest::addColumn<QString>("retCs");
    QTest::addColumn<QString>("pdvCs");
    QTest::addColumn<QString>("pagina");
    QTest::addColumn<QString>("texto2");
    const QString w = QStringLiteral("windows-1252");
    const QString de1252 = QString::fromUtf8("MARIA JOÃO € „ß“");
    for (const char *ret : {"NONE", "UTF8", "WIN1252"})
        for (const char *pdv : {"NONE", "UTF8", "WIN1252"})
            QTest::addRow("%s -> %s", ret, pdv) << QString::fromLatin1(ret) << QString::fromLatin1(pdv) << w << de1252;
    const QString de850 = QString::fromUtf8("MARIA JOÃO ▒╬ ı");
    QTest::newRow("NONE -> NONE, IBM850") << "NONE" << "NONE" << "IBM850" << de850;
    QTest::newRow("UTF8 -> NONE, IBM850") << "UTF8" << "NONE" << "IBM850" << de850;
}

// A load writes the text in the PDV's own bytes; the drift check finds
// nothing to say until the PDV holds the text's UTF-8 bytes where it keeps
// another code page; a change file writes the PDV's own bytes too.
void TesteCharset::caminho()
{
    QFETCH(QString, retCs);
    QFETCH(QString, pdvCs);
    QFETCH(QString, pagina);
    QFETCH(QString, texto2);
    const Loja loja(retCs, pdvCs);
    QVERIFY(!QTest::currentTestFailed());
    for (qint64 codigo : {1, 3})
        teste::executaBytes(loja.ret, "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (" + QByteArray::number(codigo) + ", "
                                          + literal(emBytes(retCs, pagina, codigo == 1 ? kTexto : texto2)) + ")");
    teste::executa(loja.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (2, 'ANA')"));
    const QMap<QString, QString> ambiente = comPagina(pagina);

    teste::Execucao r = teste::rodaPrograma({"carga", "clientes", "--pdv", "1"}, ambiente);
    QVERIFY2(r.codigo == 0, qPrintable(r.saida + r.erros));
    QCOMPARE(loja.nomeNoPdv(1).toHex(' '), emBytes(pdvCs, pagina, kTexto).toHex(' '));
    QCOMPARE(loja.nomeNoPdv(2), QByteArray("ANA"));
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("CAD_CLIENTES")), 3);

    r = teste::rodaPrograma({"confere", "--pdv", "1", "clientes"}, ambiente);
    QVERIFY2(r.codigo == 0 && r.saida.contains(QLatin1String("0 diferentes")), qPrintable(r.saida + r.erros));

    // What an older version left: the text's UTF-8 bytes in row 1.
    teste::executaBytes(loja.pdv, "UPDATE CAD_CLIENTES SET NOME = " + literal(kTexto.toUtf8()) + " WHERE CODIGO = 1");
    const bool difere = pdvCs != QLatin1String("UTF8");
    r = teste::rodaPrograma({"confere", "--pdv", "1", "clientes"}, ambiente);
    QVERIFY2(r.codigo == (difere ? 1 : 0), qPrintable(r.saida + r.erros));
    QVERIFY2(r.saida.contains(difere ? QLatin1String("1 diferentes") : QLatin1String("0 diferentes")), qPrintable(r.saida));
    if (difere)
        QVERIFY2(r.saida.contains(QLatin1String("diferentes 1 [NOME]")), qPrintable(r.saida));
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("CAD_CLIENTES")), 3);

    // A change file for row 3.
    const QString novo = texto2 + QStringLiteral(" 2");
    loja.mudanca(3, novo);
    r = teste::rodaPrograma({"fila"}, ambiente);
    QVERIFY2(r.codigo == 0, qPrintable(r.saida + r.erros));
    QCOMPARE(loja.nomeNoPdv(3).toHex(' '), emBytes(pdvCs, pagina, novo).toHex(' '));
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("CAD_CLIENTES")), 3);
}

void TesteCharset::recusa_data()
{
    QTest::addColumn<QString>("pdvCs");
    QTest::addColumn<bool>("porCarga");
    for (const char *pdv : {"NONE", "WIN1252"}) {
        QTest::addRow("%s, carga", pdv) << QString::fromLatin1(pdv) << true;
        QTest::addRow("%s, fila", pdv) << QString::fromLatin1(pdv) << false;
    }
}

// A character the PDV's code page has no byte for is refused and named, in
// a column of character set NONE as in a WIN1252 one; the PDV keeps what it
// had.
void TesteCharset::recusa()
{
    QFETCH(QString, pdvCs);
    QFETCH(bool, porCarga);
    const Loja loja(QStringLiteral("UTF8"), pdvCs);
    QVERIFY(!QTest::currentTestFailed());
    const QString grego = QString::fromUtf8("ΩMEGA Ç");
    teste::executa(loja.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'ANA')"));
    teste::executa(loja.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (2, '%1')").arg(grego));
    teste::executaBytes(loja.pdv, "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (2, " + literal(emBytes(pdvCs, QStringLiteral("windows-1252"), kTexto)) + ")");

    teste::Execucao r;
    if (porCarga) {
        r = teste::rodaPrograma({"carga", "clientes", "--pdv", "1"});
        QVERIFY2(r.erros.contains(QLatin1String("VALOR RECUSADO NA LINHA DE ORIGEM CODIGO 2, COLUNA NOME")), qPrintable(r.erros));
    } else {
        loja.mudanca(2, grego);
        r = teste::rodaPrograma({"fila"});
        QVERIFY2(r.erros.contains(QLatin1String("Cannot transliterate character between character sets")), qPrintable(r.erros));
        QCOMPARE(QDir(teste::raizAtual() + QStringLiteral("PDV/EXPORT/CAIXA 01")).entryList(QDir::Files).size(), 1);
    }
    QCOMPARE(r.codigo, 1);
    QCOMPARE(teste::conta(loja.pdv, QStringLiteral("CAD_CLIENTES")), 1);
    QCOMPARE(loja.nomeNoPdv(2).toHex(' '), emBytes(pdvCs, QStringLiteral("windows-1252"), kTexto).toHex(' '));
}

// A code page the program cannot use is said before anything is read or
// written.
void TesteCharset::paginaDesconhecida()
{
    const Loja loja(QStringLiteral("UTF8"), QStringLiteral("NONE"));
    QVERIFY(!QTest::currentTestFailed());
    teste::executa(loja.pdv, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (7, 'ANA')"));
    for (const QString &pagina : {QStringLiteral("x-nenhuma"), QStringLiteral("UTF-8")}) {
        const teste::Execucao r = teste::rodaPrograma({"carga", "clientes", "--pdv", "1"}, comPagina(pagina));
        QVERIFY2(r.codigo == 1, qPrintable(r.saida + r.erros));
        QVERIFY2(r.erros.contains(QStringLiteral("A página de código \"%1\"").arg(pagina)), qPrintable(r.erros));
        QCOMPARE(teste::conta(loja.pdv, QStringLiteral("CAD_CLIENTES")), 1);
    }
}

QTEST_GUILESS_MAIN(TesteCharset)
#include "test_charset.moc"

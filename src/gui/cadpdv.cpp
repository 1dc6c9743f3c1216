#include "gui/cadpdv.h"

#include "gui/gradepdv.h"
#include "app/principal.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sinc {

TFrmCadPDV::TFrmCadPDV(TFrmPrincipal &p, QWidget *parent) : QDialog(parent), m_p(p)
{
    setObjectName(QStringLiteral("FrmCadPDV"));
    setWindowTitle(QStringLiteral("Cadastro dos PDVs"));
    setModal(true);
    resize(845, 264);

    auto *fora = new QVBoxLayout(this);
    fora->setContentsMargins(4, 4, 4, 4);
    GroupBox1 = new QGroupBox(QStringLiteral("Cadastrados"), this);
    fora->addWidget(GroupBox1);

    auto *linha = new QHBoxLayout(GroupBox1);
    auto *esquerda = new QVBoxLayout;
    DBGrid1 = new GradePDV(p.registro().cadastro(), ModeloPDV::Titulos::Editor, GroupBox1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->aoErro = [this](const QString &msg) { m_p.op().erro(msg); };
    DBGrid1->aoApagar = [this] { BtnApagaPDVClick(); };
    esquerda->addWidget(DBGrid1, 1);
    Label2 = new QLabel(QStringLiteral("No campo \"Endereço IP\", você pode usar tanto o IP quanto o nome da máquina na rede"),
                        GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    esquerda->addWidget(Label2);
    linha->addLayout(esquerda, 1);

    auto *botoes = new QVBoxLayout;
    BtnEditar = new QPushButton(QStringLiteral("&Editar Dados"), GroupBox1);
    BtnNovoPDV = new QPushButton(QStringLiteral("Novo PDV"), GroupBox1);
    BtnApagaPDV = new QPushButton(QStringLiteral("Apaga PDV"), GroupBox1);
    BtnGravaPDV = new QPushButton(QStringLiteral("Grava"), GroupBox1);
    BtnEditar->setObjectName(QStringLiteral("BtnEditar"));
    BtnNovoPDV->setObjectName(QStringLiteral("BtnNovoPDV"));
    BtnApagaPDV->setObjectName(QStringLiteral("BtnApagaPDV"));
    BtnGravaPDV->setObjectName(QStringLiteral("BtnGravaPDV"));
    for (QPushButton *b : {BtnEditar, BtnNovoPDV, BtnApagaPDV, BtnGravaPDV}) {
        b->setAutoDefault(false);
        botoes->addWidget(b);
    }
    botoes->addStretch(1);
    linha->addLayout(botoes);

    // "&Editar Dados" makes the grid editable again after "Grava" (it is
    // editable when the window opens).
    connect(BtnEditar, &QPushButton::clicked, this, [this] {
        DBGrid1->setSomenteLeitura(false);
        DBGrid1->setFocus();
    });
    connect(BtnNovoPDV, &QPushButton::clicked, this, [this] { BtnNovoPDVClick(); });
    connect(BtnApagaPDV, &QPushButton::clicked, this, [this] { BtnApagaPDVClick(); });
    connect(BtnGravaPDV, &QPushButton::clicked, this, [this] { BtnGravaPDVClick(); });

    DBGrid1->setSomenteLeitura(false);
}

TFrmCadPDV::~TFrmCadPDV() = default;

void TFrmCadPDV::abre(TFrmPrincipal &p, QWidget *parent)
{
    if (!p.despacha([&p] { p.BtnEditarClick(); }))
        return;
    {
        // The editor counts as an operation for as long as it is open: ticks
        // are held, so no send cycle or watchdog pass reopens the register
        // under a row being typed.
        Ocupacao::Guarda operacao(p.ocupacao());
        TFrmCadPDV editor(p, parent);
        editor.exec();
    }
    // Closing it hands the focus back to the main window.
    p.FormActivate();
}

void TFrmCadPDV::BtnNovoPDVClick()
{
    m_p.despacha([this] {
        DBGrid1->setSomenteLeitura(false);
        m_p.registro().cadastro().append();
        DBGrid1->setFocus();
    });
}

void TFrmCadPDV::BtnGravaPDVClick()
{
    m_p.despacha([this] {
        DBGrid1->setSomenteLeitura(true);
        if (!m_p.registro().grava()) {
            // Refused: the database's message was shown; the row stays in
            // editing and the grid editable so the operator can correct it.
            // The send timer stays off, since a send cycle would reopen the
            // register and drop the row.
            DBGrid1->setSomenteLeitura(false);
            DBGrid1->setFocus();
            return;
        }
        if (!m_p.motor())
            m_p.ligaEnvio(true);
    });
}

void TFrmCadPDV::BtnApagaPDVClick()
{
    m_p.despacha([this] { m_p.registro().deleterec(m_p.registro().cadastro()); });
}

} // namespace sinc

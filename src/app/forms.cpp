#include "forms.h"

#include "tfabout.h"
#include "tfedit.h"
#include "tfmain.h"
#include "tfsettings.h"

#include <QApplication>

namespace kelvora {

void nameApplication()
{
    // Only the name: a display name set explicitly is appended by Qt's
    // window systems to every window title that does not already end with
    // it ("Настройки — Kelvora"). Unset, it reads as the name.
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
}

TFmain* Fmain = nullptr;
TFsettings* Fsettings = nullptr;
TFedit* Fedit = nullptr;
TFabout* Fabout = nullptr;

Forms::Forms()
{
    main_ = std::make_unique<TFmain>();
    Fmain = main_.get();
    settings_ = std::make_unique<TFsettings>(main_->settingsFile(), main_->settingsControls(),
                                             main_.get(), main_->settingsPlace().basesFolder);
    Fsettings = settings_.get();
    edit_ = std::make_unique<TFedit>(main_->dataSource1(), main_.get());
    Fedit = edit_.get();
    about_ = std::make_unique<TFabout>(main_.get());
    Fabout = about_.get();
}

Forms::~Forms()
{
    Fabout = nullptr;
    about_.reset();
    Fedit = nullptr;
    edit_.reset();
    Fsettings = nullptr;
    settings_.reset();
    Fmain = nullptr;
    main_.reset();
}

} // namespace kelvora

#include "app/shell/main_window.h"

#include "tobrin-base/log.h"

namespace tobrin::app {

MainWindow::MainWindow(std::shared_ptr<MainWindowHost> host, PostToMain post)
    : m_host(std::move(host))
    , m_post(std::move(post))
{
}

void MainWindow::show()
{
    m_post([self = shared_from_this()] { self->show_now(); });
}

void MainWindow::show_now()
{
    if (!m_host->exists()) {
        // Building a web view may run the toolkit's loop for a moment; a request that
        // arrives meanwhile must not start a second window.
        if (m_building)
            return;
        m_building = true;
        auto built = m_host->build();
        m_building = false;
        if (!built) {
            TOBRIN_LOG_WARN("tobrin_lib", "main window: {}", built.error().message());
            return;
        }
    }
    m_host->present();
}

} // namespace tobrin::app

const native = window.__TOVRIN__;
const bind = (id, operation) => {
  document.getElementById(id).addEventListener('click', () => {
    native?.shell(operation, {}).catch((error) => console.error(error));
  });
};
bind('minimize', 'window.minimize');
bind('maximize', 'window.toggle_maximize');
bind('close', 'window.close');
native
  ?.invoke('app_version', {})
  .then((version) => {
    document.getElementById('status').textContent = `Version ${version}. The capture page is not part of this build yet.`;
  })
  .catch(() => {});

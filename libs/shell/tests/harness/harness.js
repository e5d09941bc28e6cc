// Helpers the shell's tests call through script evaluation.
window.harness = {
  ready: true,
  async fetchBytes(path) {
    const response = await fetch(path);
    const bytes = new Uint8Array(await response.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
    }
    return {
      status: response.status,
      type: response.headers.get('Content-Type'),
      policy: response.headers.get('Content-Security-Policy'),
      base64: btoa(binary),
    };
  },
};

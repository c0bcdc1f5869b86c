// A host's light theme, every custom property the page reads, as Zarn OS sends it.
export const HOST_LIGHT_THEME = {
    '--color-background': '#f6f8fa',
    '--color-text': '#1f2328',
    '--color-surface': '#ffffff',
    '--color-border': 'rgba(31,35,40,0.15)',
    '--color-text-muted': '#59636e',
    '--color-success': '#1a7f37',
    '--color-error': '#cf222e',
    '--color-primary': '#0969da',
    '--color-button-text': '#ffffff',
    '--color-secondary': '#8250df',
    '--bs-secondary-color': '#59636e',
    '--bs-border-color': '#d1d9e0',
};
